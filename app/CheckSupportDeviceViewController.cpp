/*
 * Decides whether the reported camera is supported by looking its product name up in a model list
 * read from the bundled cameraCrawling.ini. viewDidLoad loads the list before updateView, which
 * shows either the supported panel with the name or the not-supported panel, and sets the screen
 * status to match. Retry posts the event that returns to the device check, and Next posts the
 * event that opens the firmware download.
 */
#include "app/CheckSupportDeviceViewController.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdio>

#include "app/ButtonTitleColor.h"
#include "app/MiddleElision.h"
#include "camera/ViewEvent.h"
#include "platform/Accessibility.h"
#include "platform/Bundle.h"
#include "ui_CheckSupportDeviceViewController.h"

CheckSupportDeviceViewController::CheckSupportDeviceViewController(QObject* parent)
    : platform::ViewController(parent), ui_(std::make_unique<Ui::CheckSupportDeviceViewController>()) {}

CheckSupportDeviceViewController::~CheckSupportDeviceViewController() = default;

void CheckSupportDeviceViewController::setupView(QWidget* root) {
  ui_->setupUi(root);
  // Product names come up to 256 characters long.
  elideInTheMiddle(ui_->lbSupportDeviceName);
  elideInTheMiddle(ui_->lbNotSupportDeviceName);
  // These buttons are always enabled: their titles take the enabled colour once.
  updateButtonTitleColors(root);
  connect(ui_->btnNotSupportRetry, &QPushButton::clicked, this,
          &CheckSupportDeviceViewController::onClickNotSupportRetry);
  connect(ui_->btnSupportNext, &QPushButton::clicked, this, &CheckSupportDeviceViewController::onClickSupportNext);
  // Both icons are drawn at their labels' minimum sizes.
  ui_->ivSupportDevice->setPixmap(platform::imageNamed(QStringLiteral("icon_connect"), ui_->ivSupportDevice->minimumSize()));
  ui_->ivNotSupportDevice->setPixmap(
      platform::imageNamed(QStringLiteral("icon_warning"), ui_->ivNotSupportDevice->minimumSize()));
}

void CheckSupportDeviceViewController::viewDidLoad() {
  loadSupportList();
  updateView();
}

// Splits the text on LF, VT, FF, CR, NEL, LS and PS. Each line is kept whole and untrimmed, empty
// lines are dropped, and duplicates merge in the set. For example, "A\r\nB\n\nA" gives {"A", "B"},
// because \r and \n each end a piece and the empty pieces are skipped.
QSet<QString> CheckSupportDeviceViewController::parseModelList(const QString& text) {
  QSet<QString> names;
  QString piece;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool newline = (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
    if (!newline) {
      piece.append(c);
      continue;
    }
    if (!piece.isEmpty()) names.insert(piece);
    piece.clear();
  }
  if (!piece.isEmpty()) names.insert(piece);
  return names;
}

void CheckSupportDeviceViewController::loadSupportList() {
  const QString path = platform::Bundle::main().pathForResource(QStringLiteral("cameraCrawling"), QStringLiteral("ini"));
  // Without the resource the list stays as it was; an empty list sends every product to the
  // not-supported panel.
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::printf("%s\n", file.errorString().toLocal8Bit().constData());
    std::fflush(stdout);
    return;
  }
  const QByteArray bytes = file.readAll();
  // Stateless decoding of the whole file at once; any invalid UTF-8 leaves the list unchanged
  // instead of taking part of it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return;
  sSupportDevice = parseModelList(text);
}

void CheckSupportDeviceViewController::updateView() {
  // Without a product name or a firmware version, the not-supported panel shows without a name and
  // the status leaves the product out.
  if (!productName || !firmwareVersion) {
    ui_->vSupportDevice->hide();
    ui_->vNotSupportDevice->show();
    platform::setScreenStatus(view(), ui_->lbNotSupportTitle->text(), ui_->lbNotSupportDescription->text());
    return;
  }
  // An exact, case-sensitive match against a whole line of the list.
  if (sSupportDevice.contains(*productName)) {
    ui_->vSupportDevice->show();
    ui_->vNotSupportDevice->hide();
    ui_->lbSupportDeviceName->setText(*productName);
    platform::setScreenStatus(view(), ui_->lbSupportTitle->text(),
                              *productName + QStringLiteral(". ") + ui_->lbSupportDescription->text());
  } else {
    ui_->vSupportDevice->hide();
    // Here the name is shown in parentheses, unlike on the supported panel.
    ui_->lbNotSupportDeviceName->setText(QStringLiteral("(") + *productName + QStringLiteral(")"));
    ui_->vNotSupportDevice->show();
    platform::setScreenStatus(view(), ui_->lbNotSupportTitle->text(),
                              *productName + QStringLiteral(". ") + ui_->lbNotSupportDescription->text());
  }
}

void CheckSupportDeviceViewController::onClickNotSupportRetry() {
  ViewEvent::post(ViewEvent::ViewEventType::MAIN_WINDOW_SHOW_CHECK_DEVICE);
}

void CheckSupportDeviceViewController::onClickSupportNext() {
  ViewEvent::post(ViewEvent::ViewEventType::MAIN_WINDOW_SHOW_FRIMWARE_DOWNLOAD_VIEW);
}
