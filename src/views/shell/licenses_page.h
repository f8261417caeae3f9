#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QListWidget;
class QTextBrowser;

namespace airdeck {

// One open-source component the program uses, with its licence and notice.
struct OpenSourceComponent {
    QString name;
    QString licence;
    QString notice;
};

// The page listing the open-source components of the program and their licences: the
// components on the left (the program itself and its own licence first), the chosen one's notice
// on the right. Titled with the application name and the version text.
class LicensesPage : public QDialog {
    Q_OBJECT
public:
    LicensesPage(const QString &applicationName, const QString &versionText, QWidget *parent = nullptr);

    // Opens the page over `parent` without waiting; it deletes itself when closed.
    static LicensesPage *open(QWidget *parent, const QString &applicationName, const QString &versionText);
    using QDialog::open;

    static QList<OpenSourceComponent> components();

    QString title() const { return windowTitle(); }
    int currentComponent() const;
    void setCurrentComponent(int index);
    QString currentNotice() const;

private:
    QListWidget *_list;
    QTextBrowser *_notice;
};

} // namespace airdeck
