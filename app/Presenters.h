#pragma once
// How the agent's windows reach the user: the presenters of the dialogs, the update window and the
// status item. main picks them (the desktop library's Widgets presenters, or headless ones) and
// hands them to the parts that show windows. An unset factory means a headless presenter.
#include "ui/DialogPresenter.h"
#include "ui/StatusItemPresenter.h"
#include "ui/UpdateWindowPresenter.h"

struct Presenters {
    DialogPresenter::Factory dialog;
    UpdateWindowPresenter::Factory updateWindow;
    StatusItemPresenter::Factory statusItem;
};
