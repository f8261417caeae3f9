#pragma once

class QWidget;

namespace airdeck {

// What the kit adds to the accessibility bus, so that screen readers and UI automation find what
// the screens show:
// - the titled frames (GroupWidget) are groups, named by their titles;
// - the message bars (SnackBar) are alert messages, and showing one announces it as an alert;
// - open pop-up menus are listed among the program's windows with their entries (Qt leaves
//   pop-up windows out of the application's children, so a screen reader walking the program's
//   tree never reached a menu).
class Accessibility {
public:
    // Installs the kit's accessibility factories (once per process; later calls do nothing).
    // The kit's components call it themselves; the application calls it at start so that the
    // program's own entry on the bus lists the menus from the first query on.
    static void install();

    // Announces a widget that has just been shown as an alert (the message bars).
    static void announceAlert(QWidget *widget);
};

} // namespace airdeck
