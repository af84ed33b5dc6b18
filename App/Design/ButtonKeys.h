#pragma once

#include <QObject>

class QEvent;

namespace zephrilon::Design {

// Return and Enter press the focused button, as Space does, the way buttons work on every
// Linux desktop (Qt Quick's buttons take Space only). A filter on the application: a key press
// of Return or Enter, without Ctrl, Alt or Meta, meant for an enabled push button (a Button or
// AbstractButton that is not checkable) with the active focus from the keyboard (ringed)
// becomes a press and release of Space on it, and the key goes no further: the ringed button
// wins over the default action of the sheet around it (a Shortcut or a Keys handler of an
// ancestor). A button focused by a click shows no ring and leaves Return to the sheet; check
// boxes and switches keep it for their form.
class ButtonKeys : public QObject {
    Q_OBJECT
public:
    // Installs the one filter on the running application; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace zephrilon::Design
