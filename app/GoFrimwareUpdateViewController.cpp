/*
 * Tells the user that the copy is complete, drawing its picture and setting the screen status once
 * in setupView. Its single button replaces this scene with the setup guide.
 */
#include "app/GoFrimwareUpdateViewController.h"

#include "app/ButtonTitleColor.h"
#include "app/SetupGuideViewController.h"
#include "platform/Accessibility.h"
#include "platform/Bundle.h"
#include "platform/SceneSwitch.h"
#include "ui_GoFrimwareUpdateViewController.h"

GoFrimwareUpdateViewController::GoFrimwareUpdateViewController(QObject* parent)
    : platform::ViewController(parent), ui_(std::make_unique<Ui::GoFrimwareUpdateViewController>()) {}

GoFrimwareUpdateViewController::~GoFrimwareUpdateViewController() = default;

void GoFrimwareUpdateViewController::setupView(QWidget* root) {
  ui_->setupUi(root);
  // The one button is always enabled: its title takes the enabled colour once.
  updateButtonTitleColors(root);
  ui_->ivCopyComplete->setPixmap(
      platform::imageNamed(QStringLiteral("img_copy_complete"), ui_->ivCopyComplete->minimumSize()));
  connect(ui_->btnFrimwareUpdate, &QPushButton::clicked, this,
          &GoFrimwareUpdateViewController::onClickFrimwareUpdate);
  platform::setScreenStatus(root, ui_->lbTitle->text(), ui_->lbDescription->text());
}

void GoFrimwareUpdateViewController::onClickFrimwareUpdate() {
  // The storyboard identifier names the setup guide's scene, which takes this controller's place
  // in the window.
  platform::replaceContent<SetupGuideViewController>(*this, QStringLiteral("SetupGuideViewController"));
}
