#include "platform/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace platform {
namespace {

constexpr char kDecorative[] = "decorative";
constexpr char kCheckBox[] = "checkBox";
constexpr char kHeading[] = "screenHeading";
constexpr char kStatus[] = "screenStatus";
constexpr char kAnnouncer[] = "announcer";

bool isDecorative(const QObject* object) { return object->property(kDecorative).toBool(); }

// A plain container or window whose decorative children are left out. The order of the others
// stays.
class ContainerInterface final : public QAccessibleWidget {
 public:
  ContainerInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  // A screen's root that describeScreen named is a panel; readers pass over unnamed ones.
  QAccessible::Role role() const override {
    return widget()->property(kHeading).isValid() ? QAccessible::Grouping : QAccessibleWidget::role();
  }
  // A widget that hands its focus on (a scroll area's viewport) says it has the focus while its
  // proxy has it; only the proxy reports it, so that one object has the focus.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (widget()->focusProxy() && QApplication::focusWidget() != widget()) state.focused = false;
    return state;
  }

  int childCount() const override { return static_cast<int>(shownChildren().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAccessibleInterface*> children = shownChildren();
    return index >= 0 && index < children.size() ? children.at(index) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return static_cast<int>(shownChildren().indexOf(const_cast<QAccessibleInterface*>(child)));
  }

 private:
  QList<QAccessibleInterface*> shownChildren() const {
    QList<QAccessibleInterface*> children;
    const int count = QAccessibleWidget::childCount();
    for (int i = 0; i < count; ++i) {
      QAccessibleInterface* child = QAccessibleWidget::child(i);
      if (child && !(child->object() && isDecorative(child->object()))) children.append(child);
    }
    return children;
  }
};

// A push button that stands for a check box: the screen keeps the button's checked state.
// Qt's own button interface would report the same role and state, but its toggle action flips
// the button without a click, and the screens act on clicks: here every action is a click.
class CheckBoxInterface final : public QAccessibleWidget {
 public:
  explicit CheckBoxInterface(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::CheckBox) {}

  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    return state;
  }
  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty()) text = button()->text().remove(u'&');
    return text;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (button()->isEnabled()) names << toggleAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (!button()->isEnabled()) return;
    if (action == toggleAction() || action == pressAction()) {
      button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (auto* button = qobject_cast<QAbstractButton*>(widget); button && widget->property(kCheckBox).toBool()) {
    return new CheckBoxInterface(button);
  }
  // Only what Qt would give the bare interface; every class of its own keeps Qt's. A bare
  // top-level widget is a window (Qt would call it a client area, which readers do not announce).
  if (className == QLatin1StringView("QWidget") && widget->property(kAnnouncer).toBool()) {
    return new QAccessibleWidget(widget, QAccessible::Notification);
  }
  if (className == QLatin1StringView("QWidget") && widget->metaObject() == &QWidget::staticMetaObject) {
    return new ContainerInterface(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client);
  }
  if (className == QLatin1StringView("QDialog") && widget->metaObject() == &QDialog::staticMetaObject) {
    return new ContainerInterface(widget, QAccessible::Dialog);
  }
  return nullptr;
}

// The notification that says a screen's changed status: an empty, unfocusable child of the
// screen's root, outside its layout. It is shown again for each status, since readers speak a
// notification when it appears.
QWidget* announcer(QWidget* view) {
  for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->property(kAnnouncer).toBool()) return child;
  }
  // Marked before it has a parent, so that its first accessible interface is already the
  // notification's.
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("announcer"));
  widget->setProperty(kAnnouncer, true);
  widget->setParent(view);
  widget->setFocusPolicy(Qt::NoFocus);
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  widget->setGeometry(0, 0, 1, 1);
  widget->hide();
  return widget;
}

}  // namespace

void installAccessibleInterfaces() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&factory);
}

void setDecorative(QWidget* widget) {
  if (widget) widget->setProperty(kDecorative, true);
}

QString screenName(const QString& heading, const QString& status) {
  QString name = heading.trimmed();
  const QString said = status.trimmed();
  if (said.isEmpty()) return name;
  if (name.isEmpty()) return said;
  if (!name.back().isPunct()) name += u'.';
  return name + u' ' + said;
}

void setScreenStatus(QWidget* view, const QString& heading, const QString& status, Announce announce) {
  if (!view) return;
  installAccessibleInterfaces();
  const QVariant before = view->property(kHeading);
  const bool headingChanged = !before.isValid() || before.toString() != heading;
  const bool statusChanged = headingChanged || view->property(kStatus).toString() != status;
  if (!statusChanged) return;
  view->setProperty(kHeading, heading);
  view->setProperty(kStatus, status);
  view->setAccessibleName(screenName(heading, status));
  // Until the screen shows, the focus that enters it will say the name.
  if (!view->isVisible() || announce == Announce::Quietly) return;
  const QString said = headingChanged ? screenName(heading, status) : status.trimmed();
  if (said.isEmpty()) return;
  QWidget* notification = announcer(view);
  notification->hide();
  notification->setAccessibleName(said);
  notification->show();
}

}  // namespace platform
