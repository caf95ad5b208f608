#pragma once
// The incubator's state object as the QML type IncubadoraState: the draw tracker on the app's
// UI clock (a test's manual clock when one is installed).

#include "app/shell/ui_clock.h"
#include "game/draw_tracker.h"

#include <QtQml/qqmlregistration.h>

namespace zumbelo::incubadora {

class IncubadoraState : public game::DrawTracker {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit IncubadoraState(QObject *parent = nullptr) : game::DrawTracker(options(), parent) {}

private:
    static Options options()
    {
        Options o;
        o.clock = &uiClock();
        return o;
    }
};

} // namespace zumbelo::incubadora
