// A screen's heading and status as assistive technology gets them: the root's name before the
// screen shows, one notification for each change while it shows.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include "platform/Accessibility.h"
#include "support/AccessibleEvents.h"

namespace {

TEST(ScreenStatus, NamesTheScreenAndAnnouncesEachChangeOnce) {
  testing_support::AccessibleEvents events;
  QWidget window;
  auto* view = new QWidget(&window);

  platform::setScreenStatus(view, QStringLiteral("Connect your camera"), QStringLiteral("No camera."));
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::Grouping);
  EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Connect your camera. No camera."));
  window.show();
  EXPECT_TRUE(events.notified().isEmpty()) << "the focus entering the screen says it";

  struct Step {
    const char* heading;
    const char* status;
    const char* notified;  // nothing when empty
  };
  const Step steps[] = {
      {"Connect your camera", "The camera is connected.", "The camera is connected."},
      {"Connect your camera", "The camera is connected.", ""},
      {"Reading", "The camera is connected.", "Reading. The camera is connected."},
      {"Reading?", "", "Reading?"},
      {"Reading?", "", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    events.clear();
    platform::setScreenStatus(view, QString::fromUtf8(step.heading), QString::fromUtf8(step.status));
    EXPECT_EQ(events.notified(), QString::fromUtf8(step.notified));
    EXPECT_EQ(reader->text(QAccessible::Name), platform::screenName(QString::fromUtf8(step.heading), QString::fromUtf8(step.status)));
  }
  // The notification takes no focus and no room.
  for (QWidget* child : view->findChildren<QWidget*>()) {
    EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
    EXPECT_LE(child->width() * child->height(), 1);
  }
}

}  // namespace
