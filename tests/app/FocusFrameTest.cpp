// The application's look marks the keyboard focus once, with the focus ring: a styled control
// never gets the style's own focus frame drawn inside it as well.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>

#include "app/DarkLook.h"
#include "support/Keyboard.h"
#include "support/ScopedStyleSheet.h"

namespace {

TEST(FocusFrame, AStyledControlLooksTheSameWithTheKeyboardFocus) {
  const testing_support::ScopedStyleSheet sheet;
  darkLook::applyToApplication();
  {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* start = new QPushButton(QStringLiteral("Start"), &window);
    auto* primary = new QPushButton(QStringLiteral("Choose Memory Card"), &window);
    primary->setProperty("buttonRole", QStringLiteral("primary"));
    auto* secondary = new QPushButton(QStringLiteral("Back"), &window);
    secondary->setProperty("buttonRole", QStringLiteral("secondary"));
    // A confirmation box as the scenes draw it: a flat push button with its tick as the icon.
    auto* box = new QPushButton(QStringLiteral("I have read the notes above."), &window);
    box->setCheckable(true);
    box->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 4px 0; }"));
    for (QWidget* w : {start, primary, secondary, box}) layout->addWidget(w);
    window.resize(420, 240);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const struct {
      const char* name;
      QPushButton* control;
    } cases[] = {{"primary button", primary}, {"secondary button", secondary}, {"confirmation box", box}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      start->setFocus(Qt::OtherFocusReason);
      QApplication::processEvents();
      const QImage unfocused = c.control->grab().toImage();
      // The focus comes by Tab, as a keyboard user moves it: only then does a style draw its frame.
      ASSERT_NO_FATAL_FAILURE(testing_support::tabTo(&window, c.control));
      QApplication::processEvents();
      EXPECT_EQ(c.control->grab().toImage(), unfocused);
    }
  }
}

// The ring is the only mark in its colour: no button at rest draws a frame that could pass for
// a second ring beside it.
TEST(FocusFrame, NoRestingButtonFrameIsInTheRingsColour) {
  const testing_support::ScopedStyleSheet sheet;
  darkLook::applyToApplication();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  for (const char* role : {"primary", "secondary"}) {
    SCOPED_TRACE(role);
    auto* button = new QPushButton(QStringLiteral("Next"), &window);
    button->setProperty("buttonRole", QString::fromLatin1(role));
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    window.show();
    QApplication::processEvents();
    const QImage image = button->grab().toImage();
    // The middle of each edge: the frame, away from the rounded corners and the title.
    const QPoint edges[] = {{image.width() / 2, 0},
                            {image.width() / 2, image.height() - 1},
                            {0, image.height() / 2},
                            {image.width() - 1, image.height() / 2}};
    for (const QPoint& at : edges) {
      const QColor frame = image.pixelColor(at);
      const QColor ring = darkLook::accentColor();
      const int distance = std::abs(frame.red() - ring.red()) + std::abs(frame.green() - ring.green()) +
                           std::abs(frame.blue() - ring.blue());
      EXPECT_GT(distance, 150) << "frame " << frame.name().toStdString() << " at " << at.x() << "," << at.y();
    }
  }
}

}  // namespace
