/*
 * Builds the licences dialog. components() returns a fixed list of the program and its open-source
 * components with their notices, and the constructor fills the left list from it, one two-line
 * item per entry. Selecting a row builds the same list again and shows that entry's notice in the
 * read-only text browser, so the list rows and the components() indexes must stay in the same
 * order. The static open() creates the dialog, marks it to delete itself on close and shows it
 * without blocking. The accessors let callers read and drive the selection.
 */
#include "views/shell/licenses_page.h"

#include "l10n/app_localizations.h"
#include "uikit/button_factory.h"
#include "uikit/dialog_fit.h"
#include "uikit/kit_style.h"
#include "views/shell/application.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace airdeck {

namespace {
// The program's own licence, as an SPDX identifier.
const char *const kProgramLicence = "GPL-3.0-or-later";

const char *const kMitPermission =
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
    "documentation files (the \"Software\"), to deal in the Software without restriction, including without "
    "limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the "
    "Software, and to permit persons to whom the Software is furnished to do so, subject to the following "
    "conditions:\n\nThe above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\n\nTHE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, "
    "EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES "
    "OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION "
    "WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.";

// Builds the LGPL version 3 notice with the given name in place of %1, so lgpl("Qt") starts with
// "Qt is free software".
QString lgpl(const QString &what)
{
    return QStringLiteral("%1 is free software: you can redistribute it and/or modify it under the terms of the GNU "
                          "Lesser General Public License as published by the Free Software Foundation, version 3 of "
                          "the License or (at your option) any later version. It is distributed in the hope that it "
                          "will be useful, but WITHOUT ANY WARRANTY; without even the implied warranty of "
                          "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n\nThe full text of the licence: "
                          "https://www.gnu.org/licenses/lgpl-3.0.html")
        .arg(what);
}
} // namespace

// Returns a fresh list on every call. The order here is the order of the dialog's rows, and the
// row handler indexes this list by row number, so the entries must not be reordered between calls.
QList<OpenSourceComponent> LicensesPage::components()
{
    const QString mit = QString::fromLatin1(kMitPermission);
    // The program entry's name and notice come from the current text catalogue, so they follow the
    // language in force when this is called.
    return {
        // The program itself comes first: its licence is the one of LICENSE, of the package and
        // of its metainfo (GPL version 3 or later, which QCustomPlot's GPL v3 requires of it).
        {AppLocalizations::of().appName(), QString::fromLatin1(kProgramLicence),
         QStringLiteral("Copyright (C) VOKRA.\n\n%1 is free software: you can redistribute it and/or modify it under "
                        "the terms of the GNU General Public License as published by the Free Software Foundation, "
                        "either version 3 of the License, or (at your option) any later version. It is distributed "
                        "in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the implied "
                        "warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General "
                        "Public License for more details.\n\nThe full text of the licence: "
                        "https://www.gnu.org/licenses/gpl-3.0.html")
             .arg(AppLocalizations::of().appName())},
        {QStringLiteral("Qt 6"), QStringLiteral("LGPLv3"),
         QStringLiteral("Copyright (C) The Qt Company Ltd. and other contributors.\n\n") + lgpl(QStringLiteral("Qt"))},
        {QStringLiteral("QCoro"), QStringLiteral("MIT"),
         QStringLiteral("Copyright (c) Daniel Vr\u00e1til and the QCoro contributors.\n\n") + mit},
        {QStringLiteral("libserialport"), QStringLiteral("LGPLv3"),
         QStringLiteral("Copyright (C) the libserialport contributors.\n\n") + lgpl(QStringLiteral("libserialport"))},
        {QStringLiteral("nlohmann/json"), QStringLiteral("MIT"),
         QStringLiteral("Copyright (c) 2013-2022 Niels Lohmann.\n\n") + mit},
        {QStringLiteral("QCustomPlot"), QStringLiteral("GPLv3"),
         QStringLiteral("Copyright (C) Emanuel Eichhammer.\n\nQCustomPlot is free software: you can redistribute it "
                        "and/or modify it under the terms of the GNU General Public License as published by the Free "
                        "Software Foundation, version 3 of the License or (at your option) any later version. It is "
                        "distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the "
                        "implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n\nThe full text "
                        "of the licence: https://www.gnu.org/licenses/gpl-3.0.html")},
        {QStringLiteral("Noto Mono font"), QStringLiteral("OFL 1.1"),
         QStringLiteral("Copyright 2012 Google Inc. All Rights Reserved.\n\nThis Font Software is licensed under the "
                        "SIL Open Font License, Version 1.1. The full text of the licence: "
                        "https://openfontlicense.org")},
    };
}

LicensesPage::LicensesPage(const QString &applicationName, const QString &versionText, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("licensesPage"));
    // Without version text the title is the application name alone; otherwise it is the name, a
    // space and the version text.
    const QString title =
        versionText.isEmpty() ? applicationName : QStringLiteral("%1 %2").arg(applicationName, versionText);
    setWindowTitle(title);
    // At most the screen's available area: the list and the notice scroll.
    resize(FittedSize::fit(QSize(720, 460), FittedSize::availableSizeFor(parent)).size);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 14);
    column->setSpacing(10);

    auto *heading = new QLabel(applicationName, this);
    heading->setObjectName(QStringLiteral("licensesTitle"));
    heading->setFont(KitStyle::font(22, QFont::Bold));
    column->addWidget(heading);
    // The version label is added even when its text is empty, and then shows nothing.
    auto *version = new QLabel(versionText, this);
    version->setObjectName(QStringLiteral("licensesVersion"));
    version->setFont(KitStyle::font(12, QFont::Light));
    column->addWidget(version);
    auto *intro = new QLabel(applicationName + AppLocalizations::of().licensesIntroSuffix(), this);
    intro->setFont(KitStyle::font(13));
    column->addWidget(intro);

    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("licensesList"));
    _list->setFixedWidth(230);
    _list->setFont(KitStyle::font(14));
    for (const OpenSourceComponent &c : components()) {
        // Each item reads name, newline, licence. A height of 48 pixels fits the two lines, and
        // the zero width leaves the width to the list's fixed 230 pixels.
        auto *item = new QListWidgetItem(QStringLiteral("%1\n%2").arg(c.name, c.licence), _list);
        item->setSizeHint(QSize(0, 48));
    }
    row->addWidget(_list);
    _notice = new QTextBrowser(this);
    _notice->setObjectName(QStringLiteral("licensesNotice"));
    _notice->setOpenExternalLinks(false);
    _notice->setFont(KitStyle::font(13));
    row->addWidget(_notice, 1);
    column->addLayout(row, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Close accepts the dialog; a dialog opened through open() is then deleted because it carries
    // WA_DeleteOnClose.
    auto *close = ButtonFactory::buildTextButton(this, AppLocalizations::of().btnClose(), 14, [this] { accept(); });
    close->setObjectName(QStringLiteral("licensesCloseButton"));
    buttons->addWidget(close);
    column->addLayout(buttons);

    // Builds the component list again on each change and clears the notice for a row outside it,
    // as when no row is current (-1). Otherwise the notice reads name, an em dash, licence, a
    // blank line and the notice text, so the first line for Qt is "Qt 6 — LGPLv3".
    connect(_list, &QListWidget::currentRowChanged, this, [this](int row) {
        const QList<OpenSourceComponent> all = components();
        if (row < 0 || row >= all.size()) {
            _notice->clear();
            return;
        }
        const OpenSourceComponent &c = all.at(row);
        _notice->setPlainText(QStringLiteral("%1 \u2014 %2\n\n%3").arg(c.name, c.licence, c.notice));
    });
    // The first row is selected only after the handler is connected, so that this change fills the
    // notice with the program's own entry.
    _list->setCurrentRow(0);
}

LicensesPage *LicensesPage::open(QWidget *parent, const QString &applicationName, const QString &versionText)
{
    auto *page = new LicensesPage(applicationName, versionText, parent);
    // WA_DeleteOnClose frees the dialog when it closes, so the returned pointer must not be used
    // after that.
    page->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog::open is named in full because the static open() of this class hides the inherited
    // one; it shows the dialog and returns at once.
    page->QDialog::open();
    return page;
}

int LicensesPage::currentComponent() const
{
    // Returns -1 while no row is current.
    return _list->currentRow();
}

void LicensesPage::setCurrentComponent(int index)
{
    // An index outside the list leaves no current row, and the row handler then clears the notice.
    _list->setCurrentRow(index);
}

QString LicensesPage::currentNotice() const
{
    // Returns the plain text shown, which is empty when no row is selected.
    return _notice->toPlainText();
}

} // namespace airdeck
