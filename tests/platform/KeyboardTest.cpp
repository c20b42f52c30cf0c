// The keyboard layer every screen shares: where the focus lands when a screen appears, what
// Return presses, the sheet's keys, and the focus ring.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>

#include <functional>
#include <memory>

#include "platform/FocusRing.h"
#include "platform/ViewController.h"
#include "platform/WindowController.h"
#include "support/Keyboard.h"
#include "support/ScopedStyleSheet.h"

namespace {

// A row of controls: buttons named by their looks, "back" (secondary), "skip" and "go" (both
// primary), then two that are no buttons to the user: a check box "box" and a push button that
// stands for one, "tick". Set up by `prepare` before the screen appears; counts the clicks.
class ButtonScreen final : public platform::ViewController {
 public:
  explicit ButtonScreen(std::function<void(ButtonScreen&)> prepare = {}) : prepare_(std::move(prepare)) {}

  QPushButton* back = nullptr;
  QPushButton* skip = nullptr;
  QPushButton* go = nullptr;
  QCheckBox* box = nullptr;
  QPushButton* tick = nullptr;
  QString clicked;

 protected:
  void setupView(QWidget* root) override {
    auto* row = new QHBoxLayout(root);
    for (auto [button, name, role] : {std::tuple{&back, "back", "secondary"}, std::tuple{&skip, "skip", "primary"},
                                      std::tuple{&go, "go", "primary"}}) {
      *button = new QPushButton(QString::fromLatin1(name), root);
      (*button)->setObjectName(QString::fromLatin1(name));
      (*button)->setProperty("buttonRole", QString::fromLatin1(role));
    }
    box = new QCheckBox(QStringLiteral("box"), root);
    box->setObjectName(QStringLiteral("box"));
    tick = new QPushButton(QStringLiteral("tick"), root);
    tick->setObjectName(QStringLiteral("tick"));
    tick->setCheckable(true);
    tick->setProperty("checkBox", true);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{back, skip, go, box, tick}) {
      row->addWidget(button);
      QObject::connect(button, &QAbstractButton::clicked, this, [this, button] { clicked += button->objectName(); });
    }
  }
  void viewDidLoad() override {
    if (prepare_) prepare_(*this);
  }

 private:
  std::function<void(ButtonScreen&)> prepare_;
};

class Keyboard : public ::testing::Test {
 protected:
  void TearDown() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ButtonScreen* show(std::function<void(ButtonScreen&)> prepare = {}) {
    if (!window_) window_ = std::make_unique<platform::WindowController>();
    auto screen = std::make_unique<ButtonScreen>(std::move(prepare));
    ButtonScreen* shown = screen.get();
    window_->setContentViewController(std::move(screen));
    window_->showWindow();
    QCoreApplication::processEvents();
    return shown;
  }
  QWidget* focused() { return testing_support::keyTarget(window_->window()); }

  std::unique_ptr<platform::WindowController> window_;
};

TEST_F(Keyboard, FocusLandsOnTheFirstControl) {
  struct Case {
    const char* name;
    std::function<void(ButtonScreen&)> prepare;
    const char* focus;  // where the focus lands
  };
  const Case cases[] = {
      {.name = "first primary", .prepare = {}, .focus = "skip"},
      {.name = "first primary hidden", .prepare = [](ButtonScreen& s) { s.skip->hide(); }, .focus = "go"},
      {.name = "first primary disabled", .prepare = [](ButtonScreen& s) { s.skip->setEnabled(false); }, .focus = "go"},
      {.name = "no primary enabled",
       .prepare = [](ButtonScreen& s) { s.skip->setEnabled(false); s.go->setEnabled(false); },
       .focus = "back"},
      {.name = "marked control", .prepare = [](ButtonScreen& s) { s.back->setProperty("initialFocus", true); }, .focus = "back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.prepare);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->objectName(), QString::fromLatin1(c.focus));
  }
}

// As on Linux desktops: Return and the keypad's Enter press the focused button; from anything
// else, a check box too, they press the first enabled primary button. Space presses the focused
// control.
TEST_F(Keyboard, ReturnPressesTheFocusedButtonElseThePrimaryOne) {
  const auto noPrimary = [](ButtonScreen& s) {
    s.skip->setEnabled(false);
    s.go->setEnabled(false);
  };
  struct Case {
    const char* name;
    std::function<void(ButtonScreen&)> prepare;
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* pressed;  // "" for nothing
  };
  const Case cases[] = {
      {.name = "secondary", .prepare = {}, .focus = "back", .key = Qt::Key_Return, .modifiers = {}, .pressed = "back"},
      {.name = "secondary, keypad Enter",
       .prepare = {},
       .focus = "back",
       .key = Qt::Key_Enter,
       .modifiers = Qt::KeypadModifier,
       .pressed = "back"},
      {.name = "second primary", .prepare = {}, .focus = "go", .key = Qt::Key_Return, .modifiers = {}, .pressed = "go"},
      {.name = "secondary, no primary enabled",
       .prepare = noPrimary,
       .focus = "back",
       .key = Qt::Key_Return,
       .modifiers = {},
       .pressed = "back"},
      {.name = "check box", .prepare = {}, .focus = "box", .key = Qt::Key_Return, .modifiers = {}, .pressed = "skip"},
      {.name = "check-box button", .prepare = {}, .focus = "tick", .key = Qt::Key_Return, .modifiers = {}, .pressed = "skip"},
      {.name = "check-box button, keypad Enter, first primary hidden",
       .prepare = [](ButtonScreen& s) { s.skip->hide(); },
       .focus = "tick",
       .key = Qt::Key_Enter,
       .modifiers = Qt::KeypadModifier,
       .pressed = "go"},
      {.name = "check box, no primary enabled",
       .prepare = noPrimary,
       .focus = "box",
       .key = Qt::Key_Return,
       .modifiers = {},
       .pressed = ""},
      {.name = "secondary, Shift+Return", .prepare = {}, .focus = "back", .key = Qt::Key_Return, .modifiers = Qt::ShiftModifier, .pressed = ""},
      {.name = "secondary, Space", .prepare = {}, .focus = "back", .key = Qt::Key_Space, .modifiers = {}, .pressed = "back"},
      {.name = "check box, Space", .prepare = {}, .focus = "box", .key = Qt::Key_Space, .modifiers = {}, .pressed = "box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ButtonScreen* screen = show(c.prepare);
    auto* control = screen->view()->findChild<QWidget*>(QString::fromLatin1(c.focus));
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), control);
    testing_support::press(window_->window(), c.key, c.modifiers);
    EXPECT_EQ(screen->clicked.toStdString(), c.pressed);
    // Return never ticks a box.
    if (c.key != Qt::Key_Space) {
      EXPECT_FALSE(screen->box->isChecked() || screen->tick->isChecked());
    }
  }
}

// Over a sheet, the keys are the sheet's: Return presses its focused button, or its primary
// one from a check box, never the dialog's default button nor anything of the screen behind;
// Escape closes it, and the screen behind has the keys again.
TEST_F(Keyboard, TheSheetTakesTheKeysWhileItShows) {
  ButtonScreen* screen = show();
  auto sheetScreen = std::make_unique<ButtonScreen>([](ButtonScreen& s) { s.skip->hide(); });
  QPointer<ButtonScreen> sheet = sheetScreen.get();
  screen->presentViewControllerAsSheet(std::move(sheetScreen));
  ASSERT_EQ(screen->presentedViewController(), sheet.data());
  EXPECT_EQ(focused(), sheet->go);
  testing_support::expectRingAround(sheet->go);
  sheet->back->setFocus();
  testing_support::press(window_->window(), Qt::Key_Return);
  EXPECT_EQ(sheet->clicked, QStringLiteral("back"));
  sheet->tick->setFocus();
  testing_support::press(window_->window(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(sheet->clicked, QStringLiteral("backgo"));
  EXPECT_FALSE(sheet->tick->isChecked());
  EXPECT_EQ(screen->clicked, QString());
  testing_support::press(window_->window(), Qt::Key_Escape);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  testing_support::press(window_->window(), Qt::Key_Return);
  EXPECT_EQ(screen->clicked, QStringLiteral("skip"));
}

// One ring, around the focused control: it follows Tab and a new screen, and stays out of the
// accessibility tree.
TEST_F(Keyboard, TheFocusRingFollowsTheFocus) {
  const testing_support::ScopedStyleSheet sheet(QStringLiteral("QWidget#focusRing { border: 2px solid red; }"));
  ButtonScreen* screen = show();
  testing_support::expectRingAround(screen->skip);
  testing_support::press(window_->window(), Qt::Key_Tab);
  ASSERT_EQ(focused(), screen->go);
  testing_support::expectRingAround(screen->go);
  testing_support::press(window_->window(), Qt::Key_Tab, Qt::ShiftModifier);
  testing_support::expectRingAround(screen->skip);
  screen = show([](ButtonScreen& s) { s.skip->hide(); });
  testing_support::expectRingAround(screen->go);
  const QWidget* ring = platform::FocusRing::frame();
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(ring->property("decorative").toBool());
}

}  // namespace
