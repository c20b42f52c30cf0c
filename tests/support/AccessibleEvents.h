#pragma once

// What the accessibility layer tells a screen reader, recorded as the reader would hear it: a
// focus change says the names of the panels the focus enters and then the focused object's
// name, description and value; a notification says its name as it appears; a value change of the
// focused object says the value.

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QStringList>

#include <vector>

namespace testing_support {

class AccessibleEvents {
 public:
  struct Heard {
    QAccessible::Event type;
    QPointer<QObject> object;
    QString said;
  };

  // Qt sends the events only while assistive technology listens: the platform's accessibility
  // is switched on meanwhile, as Qt's own tests do.
  AccessibleEvents() : wasActive_(QAccessible::isActive()) {
    current() = this;
    QAccessible::installUpdateHandler(&record);
    if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility()) {
      platform->setActive(true);
    }
  }
  ~AccessibleEvents() {
    if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility()) {
      platform->setActive(wasActive_);
    }
    QAccessible::installUpdateHandler(nullptr);
    current() = nullptr;
  }
  AccessibleEvents(const AccessibleEvents&) = delete;
  AccessibleEvents& operator=(const AccessibleEvents&) = delete;

  void clear() { heard.clear(); }

  // Everything said, one event a line.
  [[nodiscard]] QString said() const {
    QStringList lines;
    for (const Heard& h : heard) lines << h.said;
    return lines.join(u'\n');
  }
  // What the notifications said, one a line.
  [[nodiscard]] QString notified() const {
    QStringList lines;
    for (const Heard& h : heard) {
      if (h.type == QAccessible::ObjectShow) lines << h.said;
    }
    return lines.join(u'\n');
  }
  // The objects the focus events went to, in order.
  [[nodiscard]] std::vector<QObject*> focused() const {
    std::vector<QObject*> objects;
    for (const Heard& h : heard) {
      if (h.type == QAccessible::Focus) objects.push_back(h.object);
    }
    return objects;
  }

  // The objects of the shown windows' trees that report the focus. A list or table that has the
  // focus and its current item are one: the item is where the focus is within it.
  static QStringList objectsReportingFocus() {
    QStringList found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) collectFocused(QAccessible::queryAccessibleInterface(top), found, false, 0);
    }
    return found;
  }

  std::vector<Heard> heard;

 private:
  bool wasActive_ = false;

  static AccessibleEvents*& current() {
    static AccessibleEvents* log = nullptr;
    return log;
  }

  static void collectFocused(QAccessibleInterface* node, QStringList& found, bool inFocusedView, int depth) {
    if (!node || !node->isValid() || depth > 40 || node->state().invisible) return;
    const bool focused = node->state().focused;
    if (focused && !inFocusedView) {
      found << QStringLiteral("%1 (%2, role %3)")
                   .arg(node->text(QAccessible::Name),
                        node->object() ? node->object()->objectName() : QStringLiteral("-"))
                   .arg(node->role());
    }
    const QAccessible::Role role = node->role();
    const bool view = focused && (role == QAccessible::Table || role == QAccessible::List || role == QAccessible::Tree);
    for (int i = 0; i < node->childCount(); ++i) collectFocused(node->child(i), found, inFocusedView || view, depth + 1);
  }

  static void record(QAccessibleEvent* event) {
    AccessibleEvents* log = current();
    QAccessibleInterface* iface = event->accessibleInterface();
    if (!log || !iface || !iface->isValid()) return;
    QStringList words;
    switch (event->type()) {
      case QAccessible::Focus: {
        // Named panels on the way from the window down, as readers say them on entering.
        QStringList panels;
        for (QAccessibleInterface* up = iface->parent(); up && up->isValid(); up = up->parent()) {
          if (up->role() == QAccessible::Grouping && !up->text(QAccessible::Name).isEmpty()) {
            panels.prepend(up->text(QAccessible::Name));
          }
        }
        words << panels << iface->text(QAccessible::Name) << iface->text(QAccessible::Description)
              << iface->text(QAccessible::Value);
        break;
      }
      case QAccessible::ObjectShow:
        if (iface->role() != QAccessible::Notification) return;
        words << iface->text(QAccessible::Name);
        break;
      case QAccessible::ValueChanged:
        if (!iface->state().focused) return;
        words << iface->text(QAccessible::Value);
        break;
      default:
        return;
    }
    words.removeAll(QString());
    log->heard.push_back({event->type(), event->object(), words.join(u' ')});
  }
};

}  // namespace testing_support
