#pragma once

class QString;
class QWidget;

namespace platform {

// What assistive technology is told beyond what Qt's own interfaces say:
// - a widget whose "decorative" property is true is left out of its parent's children, so it
//   never reaches the accessibility tree (page dots, the focus ring);
// - a push button whose "checkBox" property is true is a check box: the check-box role, and its
//   checked state (make the button checkable and keep its checked state with the screen's).
// Installs the interfaces once; main thread.
void installAccessibleInterfaces();

// Marks `widget` as decoration that assistive technology skips.
void setDecorative(QWidget* widget);

// What a screen is and where it stands: its heading and its status. The screen's root widget
// (`view`) becomes a panel named by them; screen readers say the name of a panel the focus
// enters before the focused control, so a screen that sets them before the focus lands is
// heard as it appears. While the screen is shown, a change says what changed once more, in a
// notification (an object of the notification role that appears): screen readers speak those
// wherever the focus is, but not a changed name or description of an object the focus is not on.
// The heading is said again only when it changed; the same heading and status again say nothing.
// A screen whose focus has just moved onto the status itself, which says it, passes Quietly.
enum class Announce { IfShown, Quietly };
void setScreenStatus(QWidget* view, const QString& heading, const QString& status, Announce announce = Announce::IfShown);

// Heading and status as one name, each read as a sentence.
[[nodiscard]] QString screenName(const QString& heading, const QString& status);

}  // namespace platform
