/*
 * Defines each English catalogue method by expanding AIRDECK_L10N_ENTRIES, with every method
 * returning its entry's text as a QStringLiteral. The header's entry list is therefore the only
 * place a text is written.
 */
#include "l10n/app_localizations.h"

namespace airdeck {

#define AIRDECK_L10N_DEFINE(name, text)                                                                                \
    QString AppLocalizationsEn::name() const                                                                           \
    {                                                                                                                  \
        return QStringLiteral(text);                                                                                   \
    }
AIRDECK_L10N_ENTRIES(AIRDECK_L10N_DEFINE)
#undef AIRDECK_L10N_DEFINE

} // namespace airdeck
