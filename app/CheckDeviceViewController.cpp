/*
 * Shows whether a camera is connected and lets the user go on to read its device information. The
 * state comes only from ViewEvent notifications: DEVICE_CONNECTED and DEVICE_DISCONNECTED redraw
 * the picture, icon, text and Next through showStatus, which viewDidLoad first calls as
 * disconnected. The observer is added in viewWillAppear and removed on disappearing and on
 * destruction. The first appearance posts CHECK_DEVICE_CONNECT, and Next posts GET_DEVICE_INFO
 * while an indeterminate progress bar replaces the connection panel.
 */
#include "app/CheckDeviceViewController.h"

#include "app/ButtonTitleColor.h"
#include "camera/ViewEvent.h"
#include "platform/Accessibility.h"
#include "platform/Bundle.h"
#include "ui_CheckDeviceViewController.h"

namespace {
// The connected-state counterpart of "icon_warning".
const QString kConnectedIcon = QStringLiteral("icon_connect");
}  // namespace

CheckDeviceViewController::CheckDeviceViewController(QObject* parent)
    : platform::ViewController(parent), ui_(std::make_unique<Ui::CheckDeviceViewController>()) {}

CheckDeviceViewController::~CheckDeviceViewController() {
  // The observer's closure captures this, so it is removed here too in case the controller goes
  // while still shown.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void CheckDeviceViewController::setupView(QWidget* root) {
  ui_->setupUi(root);
  connect(ui_->btnConnectNext, &QPushButton::clicked, this, &CheckDeviceViewController::onClickConnectNext);
  // While Next is disabled the status, and then the reading's progress, hold the focus.
  ui_->lbConnectStatus->setFocusPolicy(Qt::StrongFocus);
  ui_->pbGetDeviceInfo->setFocusPolicy(Qt::StrongFocus);
}

void CheckDeviceViewController::viewDidLoad() {
  // The screen starts as disconnected until an event says otherwise.
  ui_->vGetDeviceInfoProgress->hide();
  showStatus(false);
}

void CheckDeviceViewController::viewWillAppear() {
  // Added on every appearance and removed in viewWillDisappear, so events change the screen only
  // while it is shown.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, QString::fromLatin1(kViewEvent), [this](const platform::Notification& n) { observerViewEvent(n); });
  // The connection check is posted on the first appearance only; later appearances just listen.
  if (!isPostCheckDeviceConnectNotification_) {
    isPostCheckDeviceConnectNotification_ = true;
    ViewEvent::post(ViewEvent::ViewEventType::CHECK_DEVICE_CONNECT);
  }
}

void CheckDeviceViewController::viewWillDisappear() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void CheckDeviceViewController::observerViewEvent(const platform::Notification& notification) {
  // Notifications whose object is not a ViewEvent are ignored, and other event types leave the
  // screen as it is.
  auto event = std::dynamic_pointer_cast<const ViewEvent>(notification.object);
  if (!event) return;
  if (event->type() == ViewEvent::ViewEventType::DEVICE_DISCONNECTED) showStatus(false);
  if (event->type() == ViewEvent::ViewEventType::DEVICE_CONNECTED) showStatus(true);
}

void CheckDeviceViewController::showStatus(bool connected) {
  // Taken before anything changes, so that statusJustFocused can tell whether the focus moved onto
  // the status below.
  const QWidget* focusBefore = view()->window()->focusWidget();
  const QSize picture = ui_->imgConnectStatus->minimumSize();
  const QSize icon = ui_->imgConnectStatusIcon->minimumSize();
  ui_->imgConnectStatus->setPixmap(platform::imageNamed(
      connected ? QStringLiteral("img_connect_device") : QStringLiteral("img_not_connect_device"), picture));
  ui_->imgConnectStatus->setAccessibleName(platform::localizedString(
      connected ? QStringLiteral("picture_camera_connected") : QStringLiteral("picture_camera_not_connected")));
  ui_->imgConnectStatusIcon->setPixmap(
      platform::imageNamed(connected ? kConnectedIcon : QStringLiteral("icon_warning"), icon));
  ui_->imgConnectStatusIcon->setAccessibleName(
      platform::localizedString(connected ? QStringLiteral("picture_connected") : QStringLiteral("picture_warning")));
  ui_->lbConnectStatus->setText(platform::localizedString(
      connected ? QStringLiteral("camera_connected") : QStringLiteral("camera_disconnected")));
  // Once the reading has started, a late DEVICE_CONNECTED cannot enable Next again.
  ui_->btnConnectNext->setEnabled(connected && !isReadingDeviceInfo_);
  updateButtonTitleColor(ui_->btnConnectNext);
  // Undoes the indeterminate 0 to 0 range set by onClickConnectNext.
  ui_->pbGetDeviceInfo->setRange(0, 100);
  ui_->vGetDeviceInfoProgress->hide();
  // The status holds the focus only until Next can act. When the focus has just moved onto it,
  // the status is read there, and said once.
  const bool nextCanAct = ui_->btnConnectNext->isEnabled();
  if (!nextCanAct) keepFocus();
  const bool statusJustFocused =
      focusBefore != ui_->lbConnectStatus && view()->window()->focusWidget() == ui_->lbConnectStatus;
  platform::setScreenStatus(view(), ui_->lbTitle->text(), ui_->lbConnectStatus->text(),
                            statusJustFocused ? platform::Announce::Quietly : platform::Announce::IfShown);
  if (nextCanAct) focusFirstControl();
}

void CheckDeviceViewController::onClickConnectNext() {
  // Nothing in this file clears the flag, so a second click, or a press while disabled, never
  // posts GET_DEVICE_INFO twice.
  if (isReadingDeviceInfo_) return;
  isReadingDeviceInfo_ = true;
  ui_->btnConnectNext->setEnabled(false);
  updateButtonTitleColor(ui_->btnConnectNext);
  ui_->vCheckConnect->hide();
  ui_->vGetDeviceInfoProgress->show();
  ui_->pbGetDeviceInfo->setRange(0, 0);  // a running, indeterminate indicator
  platform::setScreenStatus(view(), ui_->lbTitle->text(), ui_->lbGetDeviceInfo->text());
  keepFocus();
  // Posted last, after the screen already shows the reading's progress and status.
  ViewEvent::post(ViewEvent::ViewEventType::GET_DEVICE_INFO);
}
