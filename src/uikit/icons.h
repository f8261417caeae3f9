#pragma once

#include <QString>

namespace airdeck {

// Resource paths of the program's own pictures and icons (SVG, drawn for the dark theme).
// Icons are white on transparent so that SvgPainter can tint them; pictures keep their colours.
namespace icons {
// The program's icon (window, task bar).
inline QString appIcon()
{
    return QStringLiteral(":/assets/images/app_icon.svg");
}
inline QString close()
{
    return QStringLiteral(":/assets/images/ic_close.svg");
}
inline QString info()
{
    return QStringLiteral(":/assets/images/ic_info.svg");
}
inline QString arrowUp()
{
    return QStringLiteral(":/assets/images/ic_arrow_up.svg");
}
inline QString arrowDown()
{
    return QStringLiteral(":/assets/images/ic_arrow_down.svg");
}
inline QString arrowLeft()
{
    return QStringLiteral(":/assets/images/ic_arrow_left.svg");
}
inline QString arrowRight()
{
    return QStringLiteral(":/assets/images/ic_arrow_right.svg");
}
inline QString restart()
{
    return QStringLiteral(":/assets/images/ic_restart.svg");
}
inline QString settings()
{
    return QStringLiteral(":/assets/images/ic_settings.svg");
}
inline QString ballot()
{
    return QStringLiteral(":/assets/images/ic_ballot.svg");
}
inline QString clock()
{
    return QStringLiteral(":/assets/images/ic_clock.svg");
}
inline QString add()
{
    return QStringLiteral(":/assets/images/ic_add.svg");
}
inline QString checkBox()
{
    return QStringLiteral(":/assets/images/ic_check_box.svg");
}
inline QString checkBoxBlank()
{
    return QStringLiteral(":/assets/images/ic_check_box_blank.svg");
}

inline QString logo()
{
    return QStringLiteral(":/assets/images/appbar_vokra_logo.svg");
}
inline QString microphone()
{
    return QStringLiteral(":/assets/images/microphone.svg");
}
inline QString receiver()
{
    return QStringLiteral(":/assets/images/vokra_device.svg");
}
inline QString encryptionKey()
{
    return QStringLiteral(":/assets/images/enc_key.svg");
}
inline QString muteOn()
{
    return QStringLiteral(":/assets/images/mute_on.svg");
}
} // namespace icons

} // namespace airdeck
