#pragma once

#include "libraries/about/checkout/PaddleTippingWindowContentViewController.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"

// The tip jar as a preferences pane: as wide as the preferences window.
class ZEBPreferencesTippingViewController : public PaddleTippingWindowContentViewController,
                                            public UIHelper_ViewControllerWidth
{
    Q_OBJECT
public:
    using PaddleTippingWindowContentViewController::PaddleTippingWindowContentViewController;
    double desiredWidth() override;
};
