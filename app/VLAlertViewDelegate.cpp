#include "app/VLAlertViewDelegate.h"

void VLAlertViewDelegate::showAlertView(const std::shared_ptr<ui::AlertView>& alertView, Callback withCallback)
{
    auto presenter = std::make_shared<VLAlertViewDelegate>();
    alertView->setDelegate(presenter);
    // The wrapper holds the caller's block and the one strong reference to the
    // presenter, which thus keeps itself alive until a press has run the block.
    // It holds the alert weakly: a shown alert keeps itself alive.
    std::weak_ptr<ui::AlertView> weakAlert = alertView;
    presenter->setCallback([presenter, weakAlert, withCallback](long index) {
        if (withCallback)
            withCallback(index);
        if (auto alert = weakAlert.lock())
            alert->setDelegate({});
        presenter->callback_ = nullptr;  // lets go of the presenter (this block survives in the caller's copy)
    });
    // An alert that goes without a press (or is never shown) releases its presenter too.
    std::weak_ptr<VLAlertViewDelegate> weakPresenter = presenter;
    alertView->setDismissHandler([weakPresenter] {
        if (auto p = weakPresenter.lock())
            p->callback_ = nullptr;
    });
    alertView->show();
    if (!alertView->isVisible())
        presenter->callback_ = nullptr;
}

void VLAlertViewDelegate::alertViewClickedButtonAtIndex(ui::AlertView&, long buttonIndex)
{
    if (!callback_)
        return;
    Callback cb = callback_;  // the block clears callback_, and the presenter may go with it
    cb(buttonIndex);
}
