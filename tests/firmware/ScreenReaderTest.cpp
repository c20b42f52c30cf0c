// Every screen in each of its states and in each language, read the way a screen reader reads
// it: through Qt's accessibility interfaces, which the desktop's accessibility bus exposes.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "FirmwareScreenFixture.h"
#include "FirmwareTestSupport.h"
#include "app/AppFixture.h"
#include "app/CheckDeviceViewController.h"
#include "app/CheckSupportDeviceViewController.h"
#include "app/FennicProgressBar.h"
#include "app/GoFrimwareUpdateViewController.h"
#include "app/IntroViewController.h"
#include "app/SetupGuideViewController.h"
#include "firmware/FirmwareFileDownloadViewController.h"
#include "firmware/FirmwareLook.h"
#include "firmware/FirmwareSelectViewController.h"
#include "firmware/NamedImage.h"
#include "firmware/SelectLocationViewController.h"

namespace {

using firmware_testing::text;

// This is the interface a screen reader queries. It may be null for an object Qt offers no
// interface for, which audit() and the row helpers handle.
QAccessibleInterface* readerOf(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// The roles a user acts on or must be told about, whether or not they take the focus.
bool needsName(QAccessible::Role role) {
  // Roles not listed here, such as static text or groupings, are only required to have a name when
  // they can take the focus.
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Table:
    case QAccessible::Cell:
    case QAccessible::ProgressBar:
    case QAccessible::EditableText:
    case QAccessible::Graphic:
    case QAccessible::Dialog:
    case QAccessible::Window:
      return true;
    default:
      return false;
  }
}

// What a screen reader would stumble over in the shown part of the tree under `node`, one line
// for each fault, with the path of object names that leads to it.
void audit(QAccessibleInterface* node, const QString& path, QStringList& faults) {
  // An invisible node is skipped together with all its children, so hidden pages and states raise
  // no faults.
  if (!node || !node->isValid()) return;
  const QAccessible::State state = node->state();
  if (state.invisible) return;
  QObject* object = node->object();
  // Each step of the path is the object name, or "role N" when there is no object or it has no
  // name. A fault then reads like "/…/btnNext: no name".
  const QString here = path + u'/' + (object && !object->objectName().isEmpty() ? object->objectName()
                                                                                  : QStringLiteral("role %1").arg(node->role()));
  const auto fault = [&](const QString& what) { faults << here + QStringLiteral(": ") + what; };

  const QString name = node->text(QAccessible::Name);
  // A name made only of spaces counts as empty, since a reader would announce nothing.
  if ((state.focusable || needsName(node->role())) && name.trimmed().isEmpty()) fault(QStringLiteral("no name"));
  // Both the name and the description are checked for rich-text tags. Text such as "<p>Next</p>"
  // would be spoken tag by tag.
  for (const QAccessible::Text t : {QAccessible::Name, QAccessible::Description}) {
    const QString said = node->text(t);
    if (said.contains(QLatin1StringView("<p")) || said.contains(QLatin1StringView("<html"))) {
      fault(QStringLiteral("markup read out: ") + said);
    }
  }
  // An object marked decorative must not appear in the accessible tree at all. Reaching it during
  // the walk is itself the fault.
  if (object && object->property("decorative").toBool()) fault(QStringLiteral("decoration in the tree"));

  // The confirmation boxes: check boxes whose state is the mark they show.
  if (object && object->objectName() == QLatin1StringView("btnCheck")) {
    const bool shownTicked = namedImage(qobject_cast<QWidget*>(object)) == QLatin1StringView("icon_check_highlight");
    if (node->role() != QAccessible::CheckBox) fault(QStringLiteral("not a check box"));
    if (!state.checkable) fault(QStringLiteral("not checkable"));
    if (bool(state.checked) != shownTicked) fault(QStringLiteral("checked state differs from the mark shown"));
  }
  if (node->role() == QAccessible::ProgressBar) {
    QAccessibleValueInterface* value = node->valueInterface();
    if (!value) {
      fault(QStringLiteral("no value"));
    } else {
      // Range 0…100 with value 120 is a fault. Range 0…0 means a busy indicator and is not
      // checked.
      const double low = value->minimumValue().toDouble();
      const double high = value->maximumValue().toDouble();
      const double now = value->currentValue().toDouble();
      // A busy indicator (no range) has nothing to tell.
      if (high > low && (now < low || now > high)) fault(QStringLiteral("value %1 outside %2...%3").arg(now).arg(low).arg(high));
    }
  }
  // Children are walked with this node's path, so each fault points at its place in the tree.
  for (int i = 0; i < node->childCount(); ++i) audit(node->child(i), here, faults);
}

class ScreenReading : public FirmwareScreenFixture {
 protected:
  // The faults in every shown window: the main one and a sheet over it.
  void expectReadable(const char* state) {
    SCOPED_TRACE(state);
    window()->setWindowTitle(QStringLiteral("Ravlio"));  // as the main window names itself
    QStringList faults;
    // Every visible top-level window is walked, so a sheet shown in its own window is audited
    // along with the main one.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) audit(readerOf(top), QString(), faults);
    }
    // All faults are reported together, one per line, instead of stopping at the first.
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  }

  FirmwareSelectViewController* showList() { return FirmwareScreenFixture::showList(kSize); }

  // Reads the name of the row's first cell through the table interface. It returns an empty string
  // if any step is missing, so the comparison fails instead of crashing.
  static QString rowName(QTableWidget* table, int row) {
    QAccessibleInterface* reader = readerOf(table);
    QAccessibleTableInterface* cells = reader ? reader->tableInterface() : nullptr;
    QAccessibleInterface* cell = cells ? cells->cellAt(row, 0) : nullptr;
    return cell ? cell->text(QAccessible::Name) : QString();
  }

  // A default State has every flag false, so a missing cell reads as not selected.
  static QAccessible::State rowState(QTableWidget* table, int row) {
    QAccessibleInterface* reader = readerOf(table);
    QAccessibleTableInterface* cells = reader ? reader->tableInterface() : nullptr;
    QAccessibleInterface* cell = cells ? cells->cellAt(row, 0) : nullptr;
    return cell ? cell->state() : QAccessible::State();
  }

  static constexpr QSize kSize{800, 560};
};

TEST_F(ScreenReading, EveryScreenIsReadableInEachLanguage) {
  for (const LanguageCase& language : displayLanguages()) {
    SCOPED_TRACE(language.name);
    setLanguage(language.language);

    auto* intro = show<IntroViewController>("IntroViewController", kSize);
    ASSERT_NE(intro, nullptr);
    expectReadable("intro");
    // The main window must report itself as a window, apart from what the audit checks.
    EXPECT_EQ(readerOf(window())->role(), QAccessible::Window);
    // The language pop-up is labelled by the text beside it.
    bool labelled = false;
    // Each relation pairs a labelling interface with its kind. The box counts as labelled if any
    // of them is the lbLanguage text.
    for (const auto& [label, relation] : readerOf(intro->pbtnLanguage)->relations(QAccessible::Label)) {
      labelled = labelled || label->object() == intro->view()->findChild<QLabel*>(QStringLiteral("lbLanguage"));
    }
    EXPECT_TRUE(labelled);

    auto* check = show<CheckDeviceViewController>("CheckDeviceViewController", kSize);
    ASSERT_NE(check, nullptr);
    expectReadable("device check");
    // The connected state comes next, then the reading state that the Next handler enters.
    check->showStatus(true);
    expectReadable("device connected");
    check->onClickConnectNext();
    expectReadable("reading the device");

    // Both a supported model and an unknown one are audited, since the screen shows a different
    // state for each.
    for (const char* name : {"Tavo Quill", "Tavo Unknown"}) {
      ASSERT_NE(show<CheckSupportDeviceViewController>("CheckSupportDeviceViewController", kSize,
                                                       [name](CheckSupportDeviceViewController& screen) {
                                                         screen.productName = QString::fromLatin1(name);
                                                         screen.firmwareVersion = QStringLiteral("1.0.2");
                                                       }),
                nullptr);
      expectReadable(name);
    }

    // The rows read their title and the new marker; the choice is their state.
    auto* list = showList();
    ASSERT_NE(list, nullptr);
    // The expected names below assume three rows in the order 1.2.0, 1.1.0 and 1.0.2. Only the
    // first row carries the localized new marker after ", ".
    ASSERT_EQ(list->tbv->rowCount(), 3);
    expectReadable("list");
    const auto title = [&](const char* version) {
      return firmware_look::firmwareTitle(QStringLiteral("Tavo Quill"), QString::fromLatin1(version));
    };
    EXPECT_EQ(rowName(list->tbv, 0), title("1.2.0") + QStringLiteral(", ") + text("accessible_firmware_row_new"));
    // Choosing row 1 must not change any row's name; the choice is read only through the selected
    // state.
    list->tbv->selectRow(1);
    expectReadable("list, one chosen");
    EXPECT_EQ(rowName(list->tbv, 0), title("1.2.0") + QStringLiteral(", ") + text("accessible_firmware_row_new"));
    EXPECT_EQ(rowName(list->tbv, 1), title("1.1.0"));
    EXPECT_TRUE(rowState(list->tbv, 1).selected);
    EXPECT_FALSE(rowState(list->tbv, 0).selected);
    EXPECT_EQ(rowName(list->tbv, 2), title("1.0.2"));
    // The handlers are called directly to step through the description, the confirmation and the
    // way back.
    list->onClickShowFirmewareInfo();
    expectReadable("description");
    list->onClickCheck();
    ASSERT_TRUE(list->btnCheck->isChecked());
    expectReadable("description, confirmed");
    list->onClickHideFirmewareInfo();
    expectReadable("back at the list");

    ASSERT_NE(showListWithoutInternet(kSize), nullptr);
    expectReadable("no internet");

    // The progress bar's value is the percentage shown beside it.
    auto* download = showDownload(kSize);
    ASSERT_NE(download, nullptr);
    // Each pair is a state name and a function that enters it. The bar's value must match the
    // label, for example 42 with "42%", and its maximum must be 100.
    for (const auto& [name, enter] : downloadStates(download, text("download_firmware_fail_content2_unzip"))) {
      enter();
      expectReadable(name);
      QAccessibleValueInterface* value = readerOf(download->fennicProgressBar)->valueInterface();
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(QString::number(value->currentValue().toInt()) + u'%', download->lbPercent->text()) << name;
      EXPECT_EQ(value->maximumValue().toInt(), 100);
    }

    // The card chooser is named by its heading; the path it shows is read as written.
    download->showDownloadFinishedState();
    download->presentSelectLocation();
    auto* chooser = dynamic_cast<SelectLocationViewController*>(download->presentedViewController());
    ASSERT_NE(chooser, nullptr);
    // The sheet's own window is what a reader meets. It must be a dialog named by the sheet's
    // title text.
    QWidget* sheet = chooser->view()->window();
    EXPECT_EQ(readerOf(sheet)->role(), QAccessible::Dialog);
    EXPECT_EQ(readerOf(sheet)->text(QAccessible::Name), text("select_location_title"));
    expectReadable("card chooser");
    // The card folder is made under the fixture's attach root and must exist before it is shown as
    // the chosen location.
    const QString card = folders_->attachRoot() + QStringLiteral("/CARD");
    ASSERT_TRUE(QDir().mkpath(card));
    chooser->showSelectedLocation(QUrl::fromLocalFile(card));
    expectReadable("card chosen");
    // The description must be the full path exactly as written.
    EXPECT_EQ(readerOf(chooser->lbLocation)->text(QAccessible::Description), card);
    chooser->toggleCheck();
    expectReadable("card confirmed");
    // The sheet is dismissed and pending deletions are flushed. Its window then no longer appears
    // among the visible top-level windows audited after this point.
    chooser->dismissViewController(chooser);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_NE(show<GoFrimwareUpdateViewController>("GoFrimwareUpdateViewController", kSize), nullptr);
    expectReadable("hand-over");

    auto* guide = show<SetupGuideViewController>("SetupGuideViewController", kSize);
    ASSERT_NE(guide, nullptr);
    for (const int page : {1, 5, 9}) {
      // showPage takes a zero-based index, so page 1 is index 0.
      guide->showPage(page - 1);
      expectReadable(qPrintable(QStringLiteral("guide page %1").arg(page)));
      // The picture is named by the step's subject.
      EXPECT_EQ(readerOf(guide->ivContent)->text(QAccessible::Name),
                text("picture_setup_guide_step").arg(page).arg(text(qPrintable(QStringLiteral("picture_setup_guide_subject%1").arg(page)))));
    }
  }
}

// A card whose name holds markup: what is read out is the path as written, not markup that
// stands for it.
TEST_F(ScreenReading, MarkupInTheCardNameIsReadAsWritten) {
  // The sheet is presented straight away; this test does not need the finished state.
  auto* download = showDownload(kSize);
  ASSERT_NE(download, nullptr);
  download->presentSelectLocation();
  auto* chooser = dynamic_cast<SelectLocationViewController*>(download->presentedViewController());
  ASSERT_NE(chooser, nullptr);
  // The folder name is built from tag-like characters and an ampersand, and is really created on
  // disk.
  const QString card = folders_->attachRoot() + QStringLiteral("/<img src=x><b>CARD & co");
  ASSERT_TRUE(QDir().mkpath(card));
  chooser->showSelectedLocation(QUrl::fromLocalFile(card));
  const QString read = readerOf(chooser->lbLocation)->text(QAccessible::Description);
  // The text read out must equal the label's text. It must also end with the literal name, so the
  // tags are neither interpreted nor escaped.
  EXPECT_EQ(read, chooser->lbLocation->text());
  EXPECT_TRUE(read.endsWith(QStringLiteral("/<img src=x><b>CARD & co"))) << read.toStdString();
  chooser->dismissViewController(chooser);
}

}  // namespace
