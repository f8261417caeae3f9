#include "l10n/app_localizations.h"

namespace airdeck {

// The Chinese catalogues show the same English texts as the English one.
#define AIRDECK_L10N_DEFINE(name, text)                                                                                \
    QString AppLocalizationsZh::name() const                                                                           \
    {                                                                                                                  \
        return QStringLiteral(text);                                                                                   \
    }
AIRDECK_L10N_ENTRIES(AIRDECK_L10N_DEFINE)
#undef AIRDECK_L10N_DEFINE

} // namespace airdeck
