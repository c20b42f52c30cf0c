// What a screen reader hears as each screen appears and as its status changes: the focus lands on
// a control of the new screen, what is said carries the screen's heading and status, and one
// object has the focus.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "FirmwareScreenFixture.h"
#include "FirmwareTestSupport.h"
#include "app/AppFixture.h"
#include "app/CheckDeviceViewController.h"
#include "app/CheckSupportDeviceViewController.h"
#include "app/GoFrimwareUpdateViewController.h"
#include "app/IntroViewController.h"
#include "app/SetupGuideViewController.h"
#include "firmware/FirmwareFileDownloadViewController.h"
#include "firmware/FirmwareSelectViewController.h"
#include "support/AccessibleEvents.h"

namespace {

using firmware_testing::text;
using testing_support::AccessibleEvents;

// A change of a shown screen's status and the texts it must say.
struct Change {
  const char* name;
  // `enter` runs twice for each change: once to check what is said, then again to check that
  // nothing new is announced. It must therefore be safe to repeat on the same screen.
  std::function<void(platform::ViewController&)> enter;
  // The expected texts are built only when called inside the language loop, after `setLanguage`,
  // so each display language is checked against its own strings.
  std::function<QStringList()> said;
};

// One screen, found by the identifier its scene is registered under; its changes run in order on
// the same screen object that appeared.
struct ScreenCase {
  const char* identifier;
  std::function<void(platform::ViewController&)> prepare;
  std::function<QStringList()> said;  // heading and status as the screen appears
  std::vector<Change> changes;
};

// Wraps a body that takes a concrete screen type as the generic callback; if the identifier built
// another type, the cast gives null, the assertion fails and returns from the lambda, and `body`
// is skipped.
template <typename Screen>
std::function<void(platform::ViewController&)> on(std::function<void(Screen&)> body) {
  return [body](platform::ViewController& screen) {
    auto* typed = dynamic_cast<Screen*>(&screen);
    ASSERT_NE(typed, nullptr);
    body(*typed);
  };
}

// Looks up each key through `text` in the given order; no keys gives an empty list, so
// `expectHeard` then checks only the focus.
QStringList texts(std::initializer_list<const char*> keys) {
  QStringList list;
  for (const char* key : keys) list << text(key);
  return list;
}

class ScreenSpeech : public FirmwareScreenFixture {
 protected:
  // The blank scene gives `appear` something to show first, so each screen under test arrives as a
  // replacement.
  void SetUp() override {
    FirmwareScreenFixture::SetUp();
    board_.registerScene(QStringLiteral("BlankViewController"), [] { return std::make_unique<BlankViewController>(); });
  }

  // The window on a blank screen, active, then `screen` replacing it as the road does.
  platform::ViewController* appear(const ScreenCase& screenCase) {
    // Each call builds a fresh window, which the test loop resets after every case, so no focus or
    // events carry over between screens.
    window_ = std::make_unique<platform::WindowController>(&board_);
    window_->setContentViewController(board_.instantiateController(QStringLiteral("BlankViewController")));
    window_->window()->resize(800, 560);
    window_->showWindow();
    QApplication::setActiveWindow(window());
    // An identifier the board does not know gives a null controller, and the caller then fails on
    // the returned null.
    auto controller = board_.instantiateController(QString::fromLatin1(screenCase.identifier));
    platform::ViewController* screen = controller.get();
    if (!screen) return nullptr;
    if (screenCase.prepare) screenCase.prepare(*screen);
    // Cleared after `prepare` and before the swap, so only what the screen's appearance causes
    // counts, not what preparing it caused.
    events_.clear();
    window_->setContentViewController(std::move(controller));
    return screen;
  }

  // The focus is on one shown control of `screen`, the last focus event went there, and what
  // was said holds `expected`.
  void expectHeard(platform::ViewController& screen, const QStringList& expected, bool focusMoves) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the focus";
    EXPECT_TRUE(screen.view()->isAncestorOf(focus) && focus->isVisible())
        << "the focus is on " << focus->objectName().toStdString() << ", not on a shown control of the screen";
    // A first appearance must move the focus; after a change the focus may stay where it was, so
    // only its place is checked.
    if (focusMoves) {
      const std::vector<QObject*> focused = events_.focused();
      ASSERT_FALSE(focused.empty()) << "no focus event";
      EXPECT_EQ(focused.back(), focus) << "the last focus event went elsewhere";
    }
    const QString said = events_.said();
    // Each part is a substring of everything said, in any order.
    for (const QString& part : expected) {
      EXPECT_TRUE(said.contains(part)) << "not said: " << part.toStdString() << "\nsaid:\n" << said.toStdString();
    }
    // Across the whole accessibility tree, exactly one object may report the focus.
    const QStringList reporting = AccessibleEvents::objectsReportingFocus();
    EXPECT_EQ(reporting.size(), 1) << reporting.join(u'\n').toStdString();
  }

  AccessibleEvents events_;
};

TEST_F(ScreenSpeech, EachScreenSaysItsHeadingAndStatusAsItAppearsAndChanges) {
  // Both support-screen cases use this with only the product name differing; the heading they
  // expect (supported or not) depends on that name alone.
  const auto product = [](const char* name) {
    return on<CheckSupportDeviceViewController>([name](CheckSupportDeviceViewController& s) {
      s.productName = QString::fromLatin1(name);
      s.firmwareVersion = QStringLiteral("1.0.2");
    });
  };
  // The setup-guide cases expect page text counting from 1: `showPage(1)` says page 2 of 9 and
  // `showPage(8)` page 9 of 9.
  const std::vector<ScreenCase> screens = {
      {"IntroViewController", {}, [] { return texts({"intro_title", "intro_description"}); }, {}},
      {"CheckDeviceViewController",
       {},
       [] { return texts({"check_device_title", "camera_disconnected"}); },
       {{"camera connected", on<CheckDeviceViewController>([](auto& s) { s.showStatus(true); }),
         [] { return texts({"camera_connected"}); }},
        {"camera gone", on<CheckDeviceViewController>([](auto& s) { s.showStatus(false); }),
         [] { return texts({"camera_disconnected"}); }},
        {"reading the camera", on<CheckDeviceViewController>([](auto& s) { s.onClickConnectNext(); }),
         [] { return texts({"reading_device_info"}); }}}},
      {"CheckSupportDeviceViewController", product("Tavo Quill"),
       [] { return texts({"support_device_title"}) << QStringLiteral("Tavo Quill"); }, {}},
      {"CheckSupportDeviceViewController", product("Tavo Unknown"),
       [] { return texts({"not_support_device_title"}) << QStringLiteral("Tavo Unknown"); }, {}},
      {"FirmwareSelectViewController",
       on<FirmwareSelectViewController>([](auto& s) {
         s.productName = QStringLiteral("Tavo Quill");
         s.firmwareVersion = QStringLiteral("1.0.2");
       }),
       [] { return texts({"firmware_select_title"}) << QStringLiteral("Tavo Quill"); },
       {{"notes", on<FirmwareSelectViewController>([](auto& s) {
           // Waits up to 20 seconds for the list request to finish before a row can be chosen; on
           // the repeated call nothing is pending, so it returns at once.
           ASSERT_TRUE(platform::processEventsUntil([&] { return !s.isRequestPending(); }, std::chrono::seconds(20)));
           // Selecting row 0 before showing the notes is what the expected "1.2.0" is checked
           // against.
           s.tbv->selectRow(0);
           s.onClickShowFirmewareInfo();
         }),
         [] { return texts({"firmware_notice_info"}) << QStringLiteral("1.2.0"); }},
        {"back at the list", on<FirmwareSelectViewController>([](auto& s) { s.onClickHideFirmewareInfo(); }),
         [] { return texts({"firmware_select_title"}); }}}},
      {"FirmwareFileDownloadViewController",
       // An entry without a link: the screen shows the download starting, and nothing is fetched.
       on<FirmwareFileDownloadViewController>([](auto& s) {
         s.productName = QStringLiteral("Tavo Quill");
         s.selectedCameraFirmwareInfo = std::make_shared<CameraFirmwareInfo>();
         s.selectedCameraFirmwareInfo->version = QStringLiteral("1.2.0");
       }),
       [] { return texts({"downloading_firmware_top", "downloading_firmware_content1"}); },
       {{"download failed",
         on<FirmwareFileDownloadViewController>([](auto& s) {
           // The failure text passed in is the same key the expected list looks for, so the check
           // proves the passed text is spoken.
           s.showDownloadFailedState(text("download_firmware_fail_content2_unzip"));
         }),
         [] { return texts({"download_firmware_fail_top", "download_firmware_fail_content2_unzip"}); }},
        {"downloaded", on<FirmwareFileDownloadViewController>([](auto& s) { s.showDownloadFinishedState(); }),
         [] { return texts({"download_firmware_finish_top", "download_firmware_finish_content1"}); }},
        {"copying", on<FirmwareFileDownloadViewController>([](auto& s) { s.showCopyingState(); }),
         [] { return texts({"copy_firmware_top", "copy_firmware_content1"}); }},
        {"copy failed", on<FirmwareFileDownloadViewController>([](auto& s) { s.showCopyFailedState(); }),
         [] { return texts({"copy_firmware_fail_top", "copy_firmware_fail_content1"}); }},
        {"copied", on<FirmwareFileDownloadViewController>([](auto& s) { s.showCopyFinishedState(); }),
         [] { return texts({"copy_firmware_finish_top", "copy_firmware_finish_content1"}); }}}},
      {"GoFrimwareUpdateViewController", {}, [] { return texts({"go_firmware_update_title", "go_firmware_update_description"}); }, {}},
      {"SetupGuideViewController",
       {},
       [] { return texts({"setup_guide_title", "setup_guide_count_step1"}); },
       {{"page 2", on<SetupGuideViewController>([](auto& s) { s.showPage(1); }),
         [] { return QStringList{text("accessible_setup_guide_page").arg(2).arg(9), text("setup_guide_count_step2")}; }},
        {"last page", on<SetupGuideViewController>([](auto& s) { s.showPage(8); }),
         [] { return QStringList{text("accessible_setup_guide_page").arg(9).arg(9), text("setup_guide_count_step9")}; }}}},
  };

  // Every screen is rebuilt and checked once for each display language.
  for (const LanguageCase& language : displayLanguages()) {
    setLanguage(language.language);
    for (const ScreenCase& screenCase : screens) {
      SCOPED_TRACE(testing::Message() << language.name << " " << screenCase.identifier);
      platform::ViewController* screen = appear(screenCase);
      ASSERT_NE(screen, nullptr);
      expectHeard(*screen, screenCase.said(), true);
      for (const Change& change : screenCase.changes) {
        SCOPED_TRACE(change.name);
        // Cleared before each change so earlier announcements cannot satisfy the check.
        events_.clear();
        change.enter(*screen);
        expectHeard(*screen, change.said(), false);
        // The same status again is not announced twice.
        events_.clear();
        // Repeating the same change must notify nothing; any notification text is printed in the
        // failure message.
        change.enter(*screen);
        EXPECT_TRUE(events_.notified().isEmpty()) << events_.notified().toStdString();
      }
      // Posted deletions are flushed, so objects whose deletion was deferred are gone before the
      // next case counts objects reporting focus.
      window_.reset();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// Leaving the list by Back leaves no row reporting the focus, and the rows are named by the
// title they show, with the choice said once, as their state.
TEST_F(ScreenSpeech, FirmwareRowsAreNamedByTheirTitleAndLetGoOfTheFocus) {
  // The list is shown at the same size `appear` uses for its window.
  FirmwareSelectViewController* list = showList(QSize(800, 560));
  ASSERT_NE(list, nullptr);
  QApplication::setActiveWindow(window());
  // The table has the focus before row 1 is selected, so the selected cell begins as the one
  // reporting focus.
  list->tbv->setFocus();
  list->tbv->selectRow(1);
  // Gets the accessible cell for row 1, column 0, through the table interface.
  QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(list->tbv)->tableInterface()->cellAt(1, 0);
  ASSERT_NE(cell, nullptr);
  // The cell's accessible name must equal the `lbTitle` label shown inside its cell widget.
  EXPECT_EQ(cell->text(QAccessible::Name), list->tbv->cellWidget(1, 0)->findChild<QLabel*>(QStringLiteral("lbTitle"))->text());
  // The choice is exposed as the cell's selected state.
  EXPECT_TRUE(cell->state().selected);
  EXPECT_EQ(AccessibleEvents::objectsReportingFocus().size(), 1);
  // Moving the focus to the Back button must leave the table. The count of objects reporting focus
  // must stay at one, and the cell must report no focus.
  list->view()->findChild<QPushButton*>(QStringLiteral("btnShowBeforePage"))->setFocus();
  const QStringList reporting = AccessibleEvents::objectsReportingFocus();
  EXPECT_EQ(reporting.size(), 1) << reporting.join(u'\n').toStdString();
  EXPECT_FALSE(cell->state().focused);
}

}  // namespace
