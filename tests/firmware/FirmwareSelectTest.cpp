/*
 * Tests FirmwareSelectViewController, the screen that lists firmware versions from a catalogue
 * answered by a local test service and leads to a confirmation view before downloading. Each test
 * builds the screen through open(): the storyboard creates it, the product name and camera version
 * are set, it is shown, and settle() waits until the first request is no longer pending. Alerts
 * never appear on screen; the fixture's presenter records them in alerts. The tests check the
 * list's order and filtering, the reaction to each kind of answer, row looks under hover, click
 * and keys, the description view with its tick box, plain-text display, eliding of long names, the
 * navigation events, and a screen destroyed before its answer arrives.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "FirmwareTestSupport.h"
#include "camera/ViewEvent.h"
#include "firmware/FirmwareScenes.h"
#include "firmware/FirmwareSelectCell.h"
#include "firmware/FirmwareSelectViewController.h"
#include "firmware/NamedImage.h"
#include "firmware/RoundedBox.h"
#include "platform/Alert.h"
#include "platform/NotificationCenter.h"
#include "platform/Queues.h"
#include "platform/Storyboard.h"
#include "support/LongNames.h"

namespace {

using firmware_service::HttpResponse;
using firmware_testing::catalogueJson;

// Highlight colour and the dark text colour used on a highlighted fill; the look tests compare
// against both.
const QColor kYellow(251, 205, 81);
const QColor kDark(35, 35, 35);

using firmware_testing::text;
// The row and camera-line title: name, the localised "firmware_version" text, and the version,
// joined by spaces. With an empty name the title starts with a space.
QString title(const QString& name, const QString& version) {
  return name + u' ' + text("firmware_version") + u' ' + version;
}
// The colour a label's text is painted in: the most frequent opaque colour of its glyphs'
// fully covered pixels that is not the background's. Style sheets and palettes both count.
QColor textColor(QLabel* label) {
  const QImage image = label->grab().toImage();
  // The top-left pixel is taken as the background, so glyph pixels covering that corner would be
  // miscounted.
  const QRgb background = image.pixel(0, 0);
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (p != background) ++counts[p];
    }
  }
  // The background was never counted, so its count is 0 and any counted colour beats it. An image
  // with no other colour returns the background.
  QRgb best = background;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > counts.value(best)) best = it.key();
  }
  return QColor::fromRgb(best);
}
// Reads the palette's active ButtonText colour, not painted pixels, so it shows what a style has
// set rather than what was drawn.
QColor buttonColor(const QPushButton* button) { return button->palette().color(QPalette::Active, QPalette::ButtonText); }

class FirmwareSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scenes must be registered before open() asks the storyboard for the screen.
    registerFirmwareScenes(storyboard_);
    // Every alert is answered with 0 at once, so no test blocks on a dialog.
    platform::setAlertPresenter([this](const platform::AlertSpec& spec, QWidget*) {
      alerts.push_back(spec);
      return 0;
    });
  }
  // Restores the default presenter, so a later test's alerts are not sent into this fixture after
  // it is gone.
  void TearDown() override { platform::setAlertPresenter(nullptr); }

  // A loaded, shown screen whose first answer has been handled.
  std::unique_ptr<FirmwareSelectViewController> open(std::optional<QString> name, std::optional<QString> version) {
    std::unique_ptr<FirmwareSelectViewController> screen(
        dynamic_cast<FirmwareSelectViewController*>(storyboard_.instantiateController(QStringLiteral("FirmwareSelectViewController")).release()));
    screen->productName = std::move(name);
    screen->firmwareVersion = std::move(version);
    // The size is fixed before showing, so the layout is the same in every test.
    screen->view()->resize(800, 560);
    screen->view()->show();
    settle(*screen);
    return screen;
  }

  static void settle(FirmwareSelectViewController& screen) {
    // If the request is still pending after 20 s the expectation fails, but the test goes on.
    EXPECT_TRUE(platform::processEventsUntil([&] { return !screen.isRequestPending(); }, std::chrono::seconds(20)));
  }

  static QPushButton* button(FirmwareSelectViewController& screen, const QString& name) {
    return screen.view()->findChild<QPushButton*>(name);
  }

  static FirmwareSelectCell* cell(FirmwareSelectViewController& screen, int row) {
    // Column 0 holds each row's cell widget. The result is null if the row has none or it is of
    // another type.
    return qobject_cast<FirmwareSelectCell*>(screen.tbv->cellWidget(row, 0));
  }

  // A press and release on the row's title, as a user clicks it.
  static void click(QWidget* widget) {
    // Both events are sent straight to the widget at its centre, skipping the window system, so no
    // real pointer is needed.
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
  }
  static void hover(QWidget* widget, bool enter) {
    if (enter) {
      // Entering at (1,1) in the widget's own coordinates sets off hover the way a pointer
      // crossing its edge does.
      QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
      QApplication::sendEvent(widget, &event);
    } else {
      QEvent event(QEvent::Leave);
      QApplication::sendEvent(widget, &event);
    }
  }

  // Which of the three views shows.
  static std::string state(const FirmwareSelectViewController& screen) {
    // Each visible view adds its word and a space. An empty string means none of the three shows.
    std::string s;
    if (!screen.vSelectFirmware->isHidden()) s += "list ";
    if (!screen.vNoInternetConnection->isHidden()) s += "no-internet ";
    if (!screen.vSelectedFirmwareInfo->isHidden()) s += "description ";
    return s;
  }

  firmware_testing::LocalService service;
  // Its texts are what text() returns in the expectations.
  platform::Storyboard storyboard_;  // the scenes' texts are looked up for scenes it knows
  // Filled by the presenter installed in SetUp; AnswerTable clears it before each case.
  std::vector<platform::AlertSpec> alerts;
};

TEST_F(FirmwareSelect, ListsTheCatalogueNewestFirstDownToTheCamerasVersion) {
  // The catalogue lists 1.0.1, 1.1.0 and 1.0.2 out of order. The rows must come newest first and
  // stop at the camera's version. For a camera on 1.0.2 that gives 1.1.0 then 1.0.2, with 1.0.1
  // dropped.
  service.answer(catalogueJson({{"1.0.1", 10}, {"1.1.0", 10}, {"1.0.2", 10}}));
  struct Case {
    std::optional<QString> name;
    std::optional<QString> version;
    QStringList rows;
    bool warning;
  };
  const QString r5 = QStringLiteral("Tavo Quill");
  const QStringList all = {title(r5, QStringLiteral("1.1.0")), title(r5, QStringLiteral("1.0.2")),
                           title(r5, QStringLiteral("1.0.1"))};
  const Case cases[] = {
      {r5, QStringLiteral("1.0.2"), {title(r5, QStringLiteral("1.1.0")), title(r5, QStringLiteral("1.0.2"))}, false},
      // The camera runs the newest: the only row is its own version, and it is still marked.
      {r5, QStringLiteral("1.1.0"), {title(r5, QStringLiteral("1.1.0"))}, true},
      {r5, QStringLiteral("2.0"), all, false},
      {r5, std::nullopt, all, false},
      {std::nullopt, QStringLiteral("1.0.1"),
       {title(QString(), QStringLiteral("1.1.0")), title(QString(), QStringLiteral("1.0.2")),
        title(QString(), QStringLiteral("1.0.1"))},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or(QStringLiteral("<no name>")).toStdString() + " " +
                 c.version.value_or(QStringLiteral("<no version>")).toStdString());
    auto screen = open(c.name, c.version);
    EXPECT_EQ(state(*screen), "list ");
    // The warning shows only when the camera's version is the newest one listed.
    EXPECT_EQ(screen->lbCurrentCameraFirmwareWarning->isHidden(), !c.warning);
    EXPECT_EQ(screen->lbCurrentCameraInfo->text(),
              c.name && c.version ? title(*c.name, *c.version) : text("firmware_camera_unknown"));
    ASSERT_EQ(screen->tbv->rowCount(), c.rows.size());
    for (int row = 0; row < c.rows.size(); ++row) {
      FirmwareSelectCell* rowCell = cell(*screen, row);
      ASSERT_NE(rowCell, nullptr);
      EXPECT_EQ(rowCell->lbTitle->text(), c.rows[row]);
      EXPECT_EQ(rowCell->bNew->isHidden(), row != 0);  // the top row, whatever the camera runs
    }
    // Before any choice both buttons are off, and the download button's text is the grey 96,96,96.
    EXPECT_FALSE(screen->btnShowFirmewareInfo->isEnabled());
    EXPECT_FALSE(screen->btnFirmwareDownload->isEnabled());
    EXPECT_EQ(buttonColor(screen->btnFirmwareDownload), QColor(96, 96, 96));
  }
}

// With digit parts by number and the rest by code point, 1.10 < 1.2a < 1.9 < 1.10 was a cycle;
// the sort could put 1.9 first, and the list then showed only the camera's own version.
TEST_F(FirmwareSelect, VersionOrderCycleNoLongerHidesNewerFirmware) {
  // Three entries, 1.2a with an undefined value. For a camera on 1.9 the result must be two rows,
  // 1.10 above 1.9, and 1.2a must not be among them.
  service.answer(catalogueJson({{"1.9", 10}, {"1.10", 10}, {"1.2a", QJsonValue(QJsonValue::Undefined)}}));
  const QString r5 = QStringLiteral("Tavo Quill");
  auto screen = open(r5, QStringLiteral("1.9"));
  ASSERT_EQ(screen->tbv->rowCount(), 2);
  EXPECT_EQ(cell(*screen, 0)->lbTitle->text(), title(r5, QStringLiteral("1.10")));
  EXPECT_EQ(cell(*screen, 1)->lbTitle->text(), title(r5, QStringLiteral("1.9")));
  EXPECT_FALSE(cell(*screen, 0)->bNew->isHidden());
  // The camera is not on the newest version, so no warning shows.
  EXPECT_TRUE(screen->lbCurrentCameraFirmwareWarning->isHidden());
}

TEST_F(FirmwareSelect, AnswerTable) {
  HttpResponse stall;
  stall.stall = true;
  // Valid JSON apart from its size: 10 << 20 bytes of padding.
  HttpResponse tooLarge = HttpResponse::text(200, "{\"error_msg\":\"ok\",\"pad\":\"" + QByteArray(10 << 20, 'x') + "\"}");
  enum class Shows { List, NoInternet, Alert };
  struct Case {
    const char* name;
    HttpResponse response;
    Shows shows;
    // Defaults: no rows and an empty alert message. Thus "empty object" and "top-level array"
    // expect an alert whose text is empty.
    int rows = 0;
    QString alert = {};
  };
  const Case cases[] = {
      {"catalogue", HttpResponse::text(200, catalogueJson({{"1.1", 1}, {"1.0", 1}})), Shows::List, 2},
      {"wrong types", HttpResponse::text(200, R"({"error_msg":"ok","download_link_data":{"1.1":["x"]}})"), Shows::List},
      {"service error", HttpResponse::text(200, R"({"error_msg":"<b>No firmware</b> for this model"})"), Shows::Alert, 0,
       QStringLiteral("<b>No firmware</b> for this model")},
      {"empty object", HttpResponse::text(200, "{}"), Shows::Alert},
      {"top-level array", HttpResponse::text(200, "[]"), Shows::Alert},
      {"malformed JSON", HttpResponse::text(200, "{\"error_msg\":\"ok\""), Shows::NoInternet},
      {"not UTF-8", HttpResponse::text(200, "{\"error_msg\":\"\xfe\xff\"}"), Shows::NoInternet},
      {"10 MB", tooLarge, Shows::NoInternet},
      {"server error", HttpResponse::text(500, catalogueJson({{"1.0", 1}})), Shows::NoInternet},
      {"stalled", stall, Shows::NoInternet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    service.response = c.response;
    // A stalled answer is given kStallTimeout and every other case kSlack, so each case waits for
    // a different limit.
    firmware::CatalogueClient::setTransferTimeout(c.response.stall ? firmware_testing::kStallTimeout
                                                                    : firmware_testing::kSlack);
    auto screen = open(QStringLiteral("Tavo Quill"), QStringLiteral("1.0"));
    // Alert cases still show the list view behind the alert.
    EXPECT_EQ(state(*screen), c.shows == Shows::NoInternet ? "no-internet " : "list ");
    EXPECT_EQ(screen->tbv->rowCount(), c.rows);
    ASSERT_EQ(alerts.size(), c.shows == Shows::Alert ? 1u : 0u);
    if (c.shows == Shows::Alert) {
      EXPECT_EQ(alerts[0].messageText, c.alert);
      EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    }
  }
}

TEST_F(FirmwareSelect, RetryAfterAFailureShowsTheListAndAsksAgain) {
  // A 503 answer puts the screen on the no-internet view.
  service.response = HttpResponse::text(503, "busy");
  auto screen = open(QStringLiteral("Tavo Quill"), QStringLiteral("1.0"));
  ASSERT_EQ(state(*screen), "no-internet ");
  service.answer(catalogueJson({{"1.0", 1}}));
  button(*screen, QStringLiteral("btnNoInternetConnectionAfterRetry"))->click();
  EXPECT_EQ(state(*screen), "list ");  // at once, while the new request runs
  EXPECT_TRUE(screen->isRequestPending());
  settle(*screen);
  EXPECT_EQ(screen->tbv->rowCount(), 1);
  // The only row, 1.0, is the camera's own version, so the warning shows.
  EXPECT_FALSE(screen->lbCurrentCameraFirmwareWarning->isHidden());
  // One request for the failed first attempt and one for the retry.
  EXPECT_EQ(service.server.requests().size(), 2);
}

TEST_F(FirmwareSelect, ChoosingARowHoverAndChosenLook) {
  service.answer(catalogueJson({{"1.2", 1}, {"1.1", 1}, {"1.0", 1}}));
  auto screen = open(QStringLiteral("Tavo Quill"), QStringLiteral("1.0"));
  ASSERT_EQ(screen->tbv->rowCount(), 3);
  FirmwareSelectCell* top = cell(*screen, 0);
  FirmwareSelectCell* middle = cell(*screen, 1);

  // Before a choice: the scene's fills, and hover only.
  EXPECT_EQ(top->bBg->fillColor().alpha(), 0);
  hover(top->bBg, true);
  EXPECT_EQ(top->bBg->borderColor(), kYellow);
  EXPECT_EQ(textColor(top->lbTitle), kYellow);
  EXPECT_EQ(namedImage(top->ivCheck), QStringLiteral("icon_check_highlight"));
  hover(top->bBg, false);
  EXPECT_EQ(top->bBg->borderColor(), QColor(Qt::white));
  EXPECT_EQ(namedImage(top->ivCheck), QStringLiteral("icon_check_off"));

  // The click lands on the title label, not the row's frame, the way a user would click it.
  click(middle->lbTitle);
  ASSERT_EQ(screen->selectedCameraFirmwareInfo, screen->arCameraFirmwareInfo.at(1));
  EXPECT_TRUE(screen->btnShowFirmewareInfo->isEnabled());
  EXPECT_EQ(buttonColor(screen->btnShowFirmewareInfo), kYellow);
  // The same widget is still at row 1, so the top and middle pointers stay valid across choices.
  ASSERT_EQ(cell(*screen, 1), middle);
  EXPECT_TRUE(middle->isSelected);
  EXPECT_EQ(middle->bBg->fillColor(), kYellow);
  EXPECT_EQ(middle->bBg->borderColor(), kYellow);
  EXPECT_EQ(textColor(middle->lbTitle), kDark);
  EXPECT_EQ(namedImage(middle->ivCheck), QStringLiteral("icon_check_on"));
  EXPECT_FALSE(top->isSelected);
  EXPECT_EQ(top->bBg->fillColor().alpha(), 0);
  // The top row's "new" marker is yellow while another row is chosen.
  EXPECT_EQ(top->bNew->fillColor(), kYellow);
  EXPECT_EQ(textColor(top->lbNew), kDark);

  // Hovering the chosen row changes nothing; another row lights up until the mouse leaves.
  hover(middle->bBg, true);
  hover(middle->bBg, false);
  EXPECT_EQ(middle->bBg->borderColor(), kYellow);
  EXPECT_EQ(textColor(middle->lbTitle), kDark);
  EXPECT_EQ(namedImage(middle->ivCheck), QStringLiteral("icon_check_on"));

  // The newest row chosen: its marker turns dark.
  click(top->lbTitle);
  // Once the newest row is chosen its marker inverts: dark fill, white text.
  EXPECT_EQ(top->bNew->fillColor(), kDark);
  EXPECT_EQ(textColor(top->lbNew), QColor(Qt::white));
  EXPECT_FALSE(middle->isSelected);
  EXPECT_EQ(middle->bBg->fillColor().alpha(), 0);

  // Nothing selected (a ctrl-click on the chosen row) keeps the choice and its look.
  screen->tbv->clearSelection();
  EXPECT_EQ(screen->selectedCameraFirmwareInfo, screen->arCameraFirmwareInfo.at(0));
  EXPECT_TRUE(top->isSelected);
  EXPECT_TRUE(screen->btnShowFirmewareInfo->isEnabled());
}

// Home and End choose the first and the last row from any start; the arrows go on from there,
// and the chosen row takes the chosen look.
TEST_F(FirmwareSelect, HomeAndEndChooseTheFirstAndTheLastRow) {
  // Four rows, 1.3 down to 1.0; the camera runs 1.0.
  service.answer(catalogueJson({{"1.3", 1}, {"1.2", 1}, {"1.1", 1}, {"1.0", 1}}));
  struct Case {
    const char* name;
    int from;  // the row chosen before the key; -1: none
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int chosen;
    int afterArrow;  // the row chosen after the arrow away from the list's edge
  };
  // Example: End with nothing chosen picks row 3, and the arrow away from that edge is Up, giving
  // row 2.
  const Case cases[] = {
      {.name = "End, nothing chosen", .from = -1, .key = Qt::Key_End, .modifiers = {}, .chosen = 3, .afterArrow = 2},
      {.name = "Home, nothing chosen", .from = -1, .key = Qt::Key_Home, .modifiers = {}, .chosen = 0, .afterArrow = 1},
      {.name = "End from the top", .from = 0, .key = Qt::Key_End, .modifiers = {}, .chosen = 3, .afterArrow = 2},
      {.name = "Home from the middle", .from = 2, .key = Qt::Key_Home, .modifiers = {}, .chosen = 0, .afterArrow = 1},
      {.name = "Home on the top", .from = 0, .key = Qt::Key_Home, .modifiers = {}, .chosen = 0, .afterArrow = 1},
      {.name = "keypad End", .from = 1, .key = Qt::Key_End, .modifiers = Qt::KeypadModifier, .chosen = 3, .afterArrow = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = open(QStringLiteral("Tavo Quill"), QStringLiteral("1.0"));
    ASSERT_EQ(screen->tbv->rowCount(), 4);
    // With no earlier choice the key is pressed on a table with no selection.
    if (c.from >= 0) screen->tbv->selectRow(c.from);
    QTest::keyClick(screen->tbv, c.key, c.modifiers);
    ASSERT_EQ(screen->selectedCameraFirmwareInfo, screen->arCameraFirmwareInfo.at(c.chosen));
    EXPECT_TRUE(screen->btnShowFirmewareInfo->isEnabled());
    // Exactly one cell carries the chosen look.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(cell(*screen, row)->isSelected, row == c.chosen) << row;
    // Down after Home, Up after End, so the arrow never pushes against the list's edge.
    QTest::keyClick(screen->tbv, c.chosen == 0 ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_EQ(screen->selectedCameraFirmwareInfo, screen->arCameraFirmwareInfo.at(c.afterArrow));
  }
}

TEST_F(FirmwareSelect, DescriptionAndConfirmationBox) {
  service.answer(catalogueJson({{"1.1", 1}, {"1.0", 1}}));
  // No product name, so titles begin with the blank left by the empty name.
  auto screen = open(std::nullopt, QStringLiteral("1.0"));
  // Calling the slot directly shows that the guard lives in the slot, not only in the button's
  // enabled state.
  screen->onClickShowFirmewareInfo();  // nothing chosen: nothing happens
  EXPECT_EQ(state(*screen), "list ");

  screen->tbv->selectRow(0);
  screen->btnShowFirmewareInfo->click();
  EXPECT_EQ(state(*screen), "description ");
  EXPECT_EQ(screen->lbUpdateFirmwareInfo->text(), title(QString(), QStringLiteral("1.1")));
  // The notice text, a blank line, then the catalogue's notes for the chosen version.
  EXPECT_EQ(screen->tvFirmwareDescription->toPlainText(), text("firmware_notice_info") + QStringLiteral("\n\nNotes for 1.1"));

  auto* back = button(*screen, QStringLiteral("btnHideFirmewareInfo"));
  // Two visits show that every return to the description finds the box unticked and the download
  // button off.
  for (int visit = 0; visit < 2; ++visit) {
    SCOPED_TRACE(visit);
    EXPECT_FALSE(screen->isCheck);
    EXPECT_EQ(namedImage(screen->btnCheck), QStringLiteral("icon_check_off"));
    EXPECT_FALSE(screen->btnFirmwareDownload->isEnabled());
    screen->btnCheck->click();
    // A ticked box shows the highlight icon, not "icon_check_on".
    EXPECT_EQ(namedImage(screen->btnCheck), QStringLiteral("icon_check_highlight"));
    EXPECT_TRUE(screen->btnFirmwareDownload->isEnabled());
    EXPECT_EQ(buttonColor(screen->btnFirmwareDownload), kYellow);
    // Leaving the description unticks the box; the choice stays.
    back->click();
    EXPECT_EQ(state(*screen), "list ");
    EXPECT_FALSE(screen->isCheck);
    EXPECT_FALSE(screen->btnFirmwareDownload->isEnabled());
    EXPECT_EQ(screen->selectedCameraFirmwareInfo, screen->arCameraFirmwareInfo.at(0));
    screen->btnShowFirmewareInfo->click();
  }
}

TEST_F(FirmwareSelect, ServiceTextsShowAsPlainText) {
  // Markup in the version key, the description and the product name must show literally, never as
  // formatting.
  service.answer(R"({"error_msg":"ok","download_link_data":{"<b>2.0</b>":"l"},"firmware_file_info":{"<b>2.0</b>":"f"},)"
                 R"("firmware_description":{"<b>2.0</b>":"<a href='x'>notes</a>"},"firmware_file_name_info":{"f":1}})");
  auto screen = open(QStringLiteral("<i>Tavo</i>"), QStringLiteral("1.0"));
  ASSERT_EQ(screen->tbv->rowCount(), 1);
  screen->tbv->selectRow(0);
  screen->btnShowFirmewareInfo->click();
  for (const QLabel* label : {screen->lbCurrentCameraInfo.data(), screen->lbUpdateFirmwareInfo.data(), cell(*screen, 0)->lbTitle.data()}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  // The description's plain text ends with the raw markup, so the tags were shown as text, not
  // rendered.
  EXPECT_TRUE(screen->tvFirmwareDescription->toPlainText().endsWith(QStringLiteral("<a href='x'>notes</a>")));
}

// A name of the camera's full length at the smallest window: the camera line, the row and the
// chosen version's line each show its middle elided.
TEST_F(FirmwareSelect, LongProductNamesAreElidedInTheMiddle) {
  service.answer(catalogueJson({{"1.1.0", 10}}));
  const QString name = testing_support::longProductName();
  auto screen = open(name, QStringLiteral("1.0.0"));
  // The screen is narrowed after open(), so eliding must follow the resize.
  screen->view()->resize(720, 520);
  ASSERT_EQ(screen->tbv->rowCount(), 1);
  screen->tbv->selectRow(0);
  QApplication::processEvents();
  // A long name must not push the screen's minimum width beyond the window.
  EXPECT_LE(screen->view()->minimumSizeHint().width(), 720);
  testing_support::expectElidedInTheMiddle(screen->lbCurrentCameraInfo, name);
  testing_support::expectElidedInTheMiddle(cell(*screen, 0)->lbTitle, name);
  screen->btnShowFirmewareInfo->click();
  QApplication::processEvents();
  testing_support::expectElidedInTheMiddle(screen->lbUpdateFirmwareInfo, name);
}

TEST_F(FirmwareSelect, DownloadWithoutAChoiceOrAWindowStays) {
  auto screen = open(QStringLiteral("Tavo Quill"), QStringLiteral("1.0"));
  // No choice: the description and no-internet views go, nothing else happens.
  screen->vNoInternetConnection->show();
  screen->onClickFiremwareDownload();
  EXPECT_EQ(state(*screen), "list ");
  // A choice, but no window to show the download screen in: the screen stays.
  screen->tbv->selectRow(0);
  screen->btnShowFirmewareInfo->click();
  screen->btnCheck->click();
  screen->btnFirmwareDownload->click();
  // No view is left showing, yet the screen object remains.
  EXPECT_EQ(state(*screen), "");

  std::vector<ViewEvent::ViewEventType> events;
  // The observer is keyed by &events and removed before events goes out of scope.
  platform::NotificationCenter::defaultCenter().addObserver(&events, QString::fromLatin1(kViewEvent),
                                                            [&](const platform::Notification& n) {
                                                              events.push_back(std::dynamic_pointer_cast<const ViewEvent>(n.object)->type());
                                                            });
  button(*screen, QStringLiteral("btnShowBeforePage"))->click();
  button(*screen, QStringLiteral("btnNoInternetShowBeforePage"))->click();
  platform::NotificationCenter::defaultCenter().removeObserver(&events);
  // Both "before page" buttons, on the list and on the no-internet view, post the same event type.
  EXPECT_EQ(events, std::vector<ViewEvent::ViewEventType>(2, ViewEvent::ViewEventType::MAIN_WINDOW_SHOW_CHECK_SUPPORT_DEVICE_VIEW));
}

TEST_F(FirmwareSelect, ScreenGoneBeforeTheAnswerIsNeverTouched) {
  // Handling this answer would raise an alert, so an empty alerts list shows it was never handled.
  service.response = HttpResponse::text(200, R"({"error_msg":"late"})");
  service.response.bytesPerSecond = 100;  // about 0.2 s
  // Built directly rather than through open(). Calling view() loads it, and that starts the
  // request.
  auto screen = std::make_unique<FirmwareSelectViewController>();
  screen->view();
  // Waits until the service has received the request, so the answer is still on its way when the
  // screen goes.
  ASSERT_TRUE(platform::processEventsUntil([&] { return !service.server.requests().isEmpty(); }, std::chrono::seconds(20)));
  screen.reset();
  // The predicate is never true, so events run for the full 400 ms, longer than the slowed answer
  // takes.
  platform::processEventsUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
