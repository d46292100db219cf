/*
 * Gives the tip pane the fixed content width of the preferences window.
 */
#include "app/preferences/ZEBPreferencesTippingViewController.h"

#include "app/preferences/ZEBPreferencesWindowController.h"

double ZEBPreferencesTippingViewController::desiredWidth()
{
    return ZEBPreferencesWindowController::contentWidth;
}
