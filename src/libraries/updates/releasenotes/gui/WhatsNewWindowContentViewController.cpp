/*
 * Builds the What's New pane on top of the base class's layout and fills it for one release note
 * at a time. The constructor settles once which of the extra controls stay usable, from the host's
 * helpers and the build type, while setup() runs for each note and refreshes the version line and
 * version button. The click handlers look up the host and the app info again, so they act on the
 * state at the time of the click.
 */
#include "libraries/updates/releasenotes/gui/WhatsNewWindowContentViewController.h"

#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/releasenotes/gui/WNLinks.h"
#include "libraries/updates/releasenotes/gui/WNResources.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowController.h"
#include "libraries/base/interface/ZEBSymbols.h"

#include <QFont>

WhatsNewWindowContentViewController::WhatsNewWindowContentViewController(QWidget *parent)
    : WhatsNewWindowBaseContentViewController(parent)
{
    m_whatsNewHeader = new QLabel(this);
    m_whatsNewHeader->setTextFormat(Qt::PlainText);
    QFont headerFont = m_whatsNewHeader->font();
    headerFont.setPointSizeF(20);
    headerFont.setBold(true);
    m_whatsNewHeader->setFont(headerFont);
    // Index 0 puts the header above what the base constructor has already laid out; the row of
    // buttons below is appended after it.
    sceneLayout()->insertWidget(0, m_whatsNewHeader);

    m_tipButton = new QToolButton(this);
    m_tipButton->setToolTip(WNResources.text(QStringLiteral("WhatsNew_GiveTip")));
    m_reviewButton = new QPushButton(WNResources.text(QStringLiteral("WhatsNew_WriteReview")), this);
    m_alwaysShowCheckbox = new QCheckBox(WNResources.text(QStringLiteral("WhatsNew_AlwaysShow")), this);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_alwaysShowCheckbox);
    bottom->addStretch(1);
    bottom->addWidget(m_reviewButton);
    bottom->addWidget(m_tipButton);
    sceneLayout()->addLayout(bottom);
    connect(m_tipButton, &QToolButton::clicked, this, &WhatsNewWindowContentViewController::giveTip);
    connect(m_reviewButton, &QPushButton::clicked, this, &WhatsNewWindowContentViewController::writeReview);

    m_whatsNewHeader->setText(WNResources.textWith(QStringLiteral("WhatsNew_Header"), {NSApplication::appName()}));

    auto *tips = ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>();
    // Hidden as well as disabled, so the button takes no room in the row and cannot be triggered.
    // A host without the helper counts as taking no tips.
    if (!tips || !tips->canGiveTips()) {
        m_tipButton->setEnabled(false);
        m_tipButton->hide();
    }
    ZEBSymbols::apply(m_tipButton, QStringLiteral("heart.rectangle"));

    auto *gate = WhatsNewWindowController::autoShowHelper();
    if (!gate || !gate->canShowWhatsNewAfterUpdate()) {
        m_alwaysShowCheckbox->hide();
        m_alwaysShowCheckbox->setEnabled(false);
    }

    const auto info = ZEBLibraryAppInfo::shared();
    const bool storeBuild = info && (info->buildType() == ZEBAppBuildType::setapp || info->buildType() == ZEBAppBuildType::macAppStore);
    // Outside store builds the button is destroyed, so reviewButton() returns null from here on
    // and callers must test it. Once detached from its parent, the pane no longer frees it, hence
    // deleteLater().
    if (!storeBuild) {
        m_reviewButton->hide();
        m_reviewButton->setEnabled(false);
        bottom->removeWidget(m_reviewButton);
        m_reviewButton->setParent(nullptr);
        m_reviewButton->deleteLater();
        m_reviewButton = nullptr;
    }
}

void WhatsNewWindowContentViewController::setup(const UpdateInfo &note)
{
    WhatsNewWindowBaseContentViewController::setup(note);
    versionField()->setText(WNVersionTexts::versionLine(note.version, note.build));
    versionField()->setToolTip(WNVersionTexts::versionDateTooltip(note.releaseDate));
    // With a single known version there is nothing to switch to, so the button is shown only from
    // two versions up.
    const bool several = UpdateManager::availableVersions().size() > 1;
    versionButton()->setEnabled(several);
    versionButton()->setHidden(!several);
}

void WhatsNewWindowContentViewController::giveTip()
{
    auto *tips = ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>();
    // Asked again because the host's answer may have changed since the pane was built.
    if (tips && tips->canGiveTips())
        tips->openGiveTipUI();
}

std::optional<QUrl> WhatsNewWindowContentViewController::reviewURL()
{
    const auto info = ZEBLibraryAppInfo::shared();
    if (!info)
        return std::nullopt;
    const ZEBAppBuildType type = info->buildType();
    if (type != ZEBAppBuildType::macAppStore && type != ZEBAppBuildType::setapp)
        return std::nullopt;
    // A Setapp build skips this branch even if it carries a store identifier, so the build type
    // decides before the identifiers do.
    if (type == ZEBAppBuildType::macAppStore && info->appStoreID() && !info->appStoreID()->isEmpty())
        return macAppStoreReviewURL(*info->appStoreID());
    // A store build without a store identifier falls through to Setapp.
    if (info->setappAppID() && !info->setappAppID()->isEmpty())
        return setappInAppAppPageURL(*info->setappAppID());
    return std::nullopt;
}

void WhatsNewWindowContentViewController::writeReview()
{
    // Without a URL the click does nothing.
    if (const auto url = reviewURL())
        WNLinks::openWithSystem(*url);
}
