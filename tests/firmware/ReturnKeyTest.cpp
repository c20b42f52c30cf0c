// Return on every screen and sheet of the road: with the focus on a button it presses that
// button; with the focus on anything else (a list, a text, a check box, the language box, the
// guide's page) it presses the enabled primary button, or nothing while there is none.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTableWidget>

#include <chrono>
#include <functional>
#include <string>

#include "FirmwareScreenFixture.h"
#include "app/IntroViewController.h"
#include "platform/OpenPanel.h"
#include "platform/Queues.h"
#include "support/Keyboard.h"

namespace {

using Screen = platform::ViewController;

// Looks up a descendant of the screen's view by object name and casts it to W. It returns null
// when no child has that name or the child is not a W. The default type lets click() take the
// result as a button directly.
template <typename W = QAbstractButton>
W* child(Screen& screen, const char* name) {
  return screen.view()->findChild<W*>(QString::fromLatin1(name));
}
// Both asserts end only this helper, not the test. Callers therefore run it inside
// ASSERT_NO_FATAL_FAILURE. The enabled check matters because clicking a disabled button would
// silently do nothing and leave the scene in the wrong state.
void click(Screen& screen, const char* name) {
  QAbstractButton* button = child(screen, name);
  ASSERT_NE(button, nullptr) << name;
  ASSERT_TRUE(button->isEnabled()) << name;
  button->click();
}

class ReturnKey : public FirmwareScreenFixture {
 protected:
  // The base SetUp runs first so that temp_, which card_ is built from, exists before the folder
  // is made.
  void SetUp() override {
    FirmwareScreenFixture::SetUp();
    // The card folder has to exist, because the stubbed panel below hands back its URL as if the
    // user had picked a real folder.
    ASSERT_TRUE(QDir().mkpath(card_));
    // The folder panel picks the card at once.
    platform::setOpenPanelPresenter([this](const platform::OpenPanelOptions&, QObject*, platform::OpenPanelCompletion done) {
      done(platform::ModalResponse::OK, {QUrl::fromLocalFile(card_)});
    });
  }
  // The stub captures `this`, so it is removed before the fixture goes away. Otherwise a later
  // test could call into a destroyed object.
  void TearDown() override {
    platform::setOpenPanelPresenter(nullptr);
    FirmwareScreenFixture::TearDown();
  }

  // The scene in a fresh window, for the camera "Tavo Quill" at 1.0.2; a list has its answer.
  Screen* showScene(const char* identifier) {
    // The callback fills in the product fields only on screens that are ProductScreen; any other
    // scene is shown unchanged.
    Screen* screen = show<Screen>(identifier, QSize(800, 560), [](Screen& s) {
      if (auto* product = dynamic_cast<ProductScreen*>(&s)) {
        product->productName = QStringLiteral("Tavo Quill");
        product->firmwareVersion = QStringLiteral("1.0.2");
      }
    });
    // The list screen loads its rows through a request. Return is only tested once that request
    // has finished, waiting at most 20 seconds. EXPECT reports a timeout but still lets the case
    // run.
    if (auto* list = dynamic_cast<FirmwareSelectViewController*>(screen)) {
      EXPECT_TRUE(platform::processEventsUntil([&] { return !list->isRequestPending(); }, std::chrono::seconds(20)));
    }
    return screen;
  }

  // A CARD folder inside the fixture's temporary directory. It is built at construction, after the
  // base fixture's members.
  const QString card_ = QDir(temp_.path()).filePath(QStringLiteral("CARD"));
};

// The names of the buttons of `screen` that Return clicks with the focus on `control`.
std::string pressReturnOn(QWidget* window, Screen& screen, QWidget* control) {
  // The connections use recorder as their context, so they are all dropped when it dies at return.
  // A later click then cannot append to the destroyed `clicked` list.
  QObject recorder;
  QStringList clicked;
  // Every button in the view is watched, not only the expected one. A wrong button or a second
  // click shows up in the result, for example "btnCheck btnFirmwareDownload", and fails the
  // comparison.
  for (QAbstractButton* button : screen.view()->findChildren<QAbstractButton*>()) {
    QObject::connect(button, &QAbstractButton::clicked, &recorder,
                     [&clicked, name = button->objectName()] { clicked << name; });
  }
  // Posted focus events are processed before the check, so the key target is read after the focus
  // has settled.
  control->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  // If the control could not take the focus, Return would go elsewhere and the case would test
  // nothing.
  EXPECT_EQ(testing_support::keyTarget(window), control) << "the focus is elsewhere";
  testing_support::press(window, Qt::Key_Return);
  // With no click the join is empty, which matches the "" used in the table for "presses nothing".
  return clicked.join(u' ').toStdString();
}

TEST_F(ReturnKey, PressesTheFocusedButtonElseThePrimaryOne) {
  const auto none = [](Screen&) {};
  // Each helper below builds on the one before it, so a case starts from one fresh screen and
  // steps it to the wanted state.
  const auto chooseRow = [](Screen& s) { dynamic_cast<FirmwareSelectViewController&>(s).tbv->selectRow(0); };
  const auto openNotes = [&](Screen& s) {
    chooseRow(s);
    click(s, "btnShowFirmewareInfo");
  };
  const auto tickNotes = [&](Screen& s) {
    openNotes(s);
    click(s, "btnCheck");
  };
  // The download screen is put straight into its finished state; no real download runs.
  const auto downloaded = [](Screen& s) { dynamic_cast<FirmwareFileDownloadViewController&>(s).showDownloadFinishedState(); };
  const auto openSheet = [&](Screen& s) {
    downloaded(s);
    click(s, "btnShowSelectLocation");
  };
  const auto pickCard = [&](Screen& s) {
    openSheet(s);
    // The sheet's select button goes through the stubbed open panel, so the card becomes chosen at
    // once.
    click(*s.presentedViewController(), "btnSelectLocation");
  };
  const auto tickCard = [&](Screen& s) {
    pickCard(s);
    click(*s.presentedViewController(), "btnCheck");
  };
  // The guide starts on page 1, so page n needs n-1 clicks on Next; guidePage(9) clicks it eight
  // times.
  const auto guidePage = [](int page) {
    return [page](Screen& s) {
      for (int i = 1; i < page; ++i) click(s, "btnNext");
    };
  };

  struct Case {
    const char* scene;
    const char* state;
    std::function<void(Screen&)> enter;  // after the screen appears; a sheet it opens takes the keys
    const char* focus;
    const char* pressed;  // the button Return clicks; "" for none
  };
  // Paired rows show the rule at work. In "notes", focus on btnCheck presses nothing because the
  // download button is not yet enabled. In "notes confirmed", the same focus presses
  // btnFirmwareDownload. Focus on a button always presses that button.
  const Case cases[] = {
      {.scene = "IntroViewController", .state = "shown", .enter = none, .focus = "pbtnLanguage", .pressed = "btnNext"},
      {.scene = "IntroViewController", .state = "shown", .enter = none, .focus = "btnNext", .pressed = "btnNext"},
      {.scene = "CheckDeviceViewController",
       .state = "camera connected",
       .enter = [](Screen&) { ViewEvent::post(ViewEvent::ViewEventType::DEVICE_CONNECTED); },
       .focus = "btnConnectNext",
       .pressed = "btnConnectNext"},
      {.scene = "CheckSupportDeviceViewController",
       .state = "supported",
       .enter = none,
       .focus = "btnSupportNext",
       .pressed = "btnSupportNext"},
      {.scene = "FirmwareSelectViewController", .state = "nothing chosen", .enter = none, .focus = "tbv", .pressed = ""},
      {.scene = "FirmwareSelectViewController",
       .state = "row chosen",
       .enter = chooseRow,
       .focus = "tbv",
       .pressed = "btnShowFirmewareInfo"},
      {.scene = "FirmwareSelectViewController",
       .state = "row chosen",
       .enter = chooseRow,
       .focus = "btnShowBeforePage",
       .pressed = "btnShowBeforePage"},
      {.scene = "FirmwareSelectViewController",
       .state = "row chosen",
       .enter = chooseRow,
       .focus = "btnShowFirmewareInfo",
       .pressed = "btnShowFirmewareInfo"},
      {.scene = "FirmwareSelectViewController",
       .state = "notes",
       .enter = openNotes,
       .focus = "tvFirmwareDescription",
       .pressed = ""},
      {.scene = "FirmwareSelectViewController", .state = "notes", .enter = openNotes, .focus = "btnCheck", .pressed = ""},
      {.scene = "FirmwareSelectViewController",
       .state = "notes",
       .enter = openNotes,
       .focus = "btnHideFirmewareInfo",
       .pressed = "btnHideFirmewareInfo"},
      {.scene = "FirmwareSelectViewController",
       .state = "notes confirmed",
       .enter = tickNotes,
       .focus = "tvFirmwareDescription",
       .pressed = "btnFirmwareDownload"},
      {.scene = "FirmwareSelectViewController",
       .state = "notes confirmed",
       .enter = tickNotes,
       .focus = "btnCheck",
       .pressed = "btnFirmwareDownload"},
      {.scene = "FirmwareSelectViewController",
       .state = "notes confirmed",
       .enter = tickNotes,
       .focus = "btnHideFirmewareInfo",
       .pressed = "btnHideFirmewareInfo"},
      {.scene = "FirmwareSelectViewController",
       .state = "notes confirmed",
       .enter = tickNotes,
       .focus = "btnFirmwareDownload",
       .pressed = "btnFirmwareDownload"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "download failed",
       .enter = [](Screen& s) { dynamic_cast<FirmwareFileDownloadViewController&>(s).showDownloadFailedState(QStringLiteral("x")); },
       .focus = "btnDownloadRetry",
       .pressed = "btnDownloadRetry"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "downloaded",
       .enter = downloaded,
       .focus = "btnShowSelectLocation",
       .pressed = "btnShowSelectLocation"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "copied",
       .enter = [](Screen& s) { dynamic_cast<FirmwareFileDownloadViewController&>(s).showCopyFinishedState(); },
       .focus = "btnShowUpdateGuide",
       .pressed = "btnShowUpdateGuide"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet",
       .enter = openSheet,
       .focus = "btnSelectLocation",
       .pressed = "btnSelectLocation"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet",
       .enter = openSheet,
       .focus = "btnClose",
       .pressed = "btnClose"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet, card chosen",
       .enter = pickCard,
       .focus = "btnChangeLocation",
       .pressed = "btnChangeLocation"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet, card chosen",
       .enter = pickCard,
       .focus = "btnCheck",
       .pressed = ""},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet, confirmed",
       .enter = tickCard,
       .focus = "btnCheck",
       .pressed = "btnFirmwareCopy"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet, confirmed",
       .enter = tickCard,
       .focus = "btnClose",
       .pressed = "btnClose"},
      {.scene = "FirmwareFileDownloadViewController",
       .state = "card sheet, confirmed",
       .enter = tickCard,
       .focus = "btnFirmwareCopy",
       .pressed = "btnFirmwareCopy"},
      {.scene = "GoFrimwareUpdateViewController",
       .state = "shown",
       .enter = none,
       .focus = "btnFrimwareUpdate",
       .pressed = "btnFrimwareUpdate"},
      {.scene = "SetupGuideViewController", .state = "page 1", .enter = none, .focus = "lbContent", .pressed = "btnNext"},
      {.scene = "SetupGuideViewController", .state = "page 1", .enter = none, .focus = "btnNext", .pressed = "btnNext"},
      {.scene = "SetupGuideViewController",
       .state = "page 1",
       .enter = none,
       .focus = "btnFirstView",
       .pressed = "btnFirstView"},
      {.scene = "SetupGuideViewController", .state = "page 1", .enter = none, .focus = "btnFinish", .pressed = "btnFinish"},
      {.scene = "SetupGuideViewController",
       .state = "page 2",
       .enter = guidePage(2),
       .focus = "btnPrevious",
       .pressed = "btnPrevious"},
      {.scene = "SetupGuideViewController", .state = "page 9", .enter = guidePage(9), .focus = "lbContent", .pressed = "btnFinish"},
  };
  // Every case gets a new window, so no focus or state carries over from the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scene << ", " << c.state << ", focus on " << c.focus);
    Screen* screen = showScene(c.scene);
    ASSERT_NE(screen, nullptr);
    // The intro's Next button may still be disabled just after showing. Waiting for it lets the
    // language box case press it, and fails the test if that takes more than 10 seconds.
    if (auto* intro = dynamic_cast<IntroViewController*>(screen)) {
      ASSERT_TRUE(platform::processEventsUntil([&] { return child(*intro, "btnNext")->isEnabled(); },
                                               std::chrono::seconds(10)));
    }
    // If a helper's click assertion fails, this fails and returns from the whole test. The cases
    // after it do not run.
    ASSERT_NO_FATAL_FAILURE(c.enter(*screen));
    // When enter opened a sheet, the keys go to the sheet. The focus control and the watched
    // buttons are both looked up in the sheet, not in the screen under it.
    Screen* keys = screen->presentedViewController() ? screen->presentedViewController() : screen;
    // The type is QWidget because the focus target may be a table, a text or a label, not only a
    // button.
    auto* control = child<QWidget>(*keys, c.focus);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(pressReturnOn(window(), *keys, control), c.pressed);
    // The window is destroyed and pending deleteLater calls are flushed. The widgets of this case
    // are then gone before the next scene is shown.
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
