/*
 * Hosts one content screen at a time in a top-level Window that is built on first use and whose
 * layout holds that screen's view. setContentViewController swaps screens, and showWindow shows
 * the window; both send the appear and disappear callbacks only when the window is, or becomes,
 * visible. The Window passes Return that no control took to the content screen and reports its
 * closing, which handleClose turns into a single windowWillClose.
 */
#include "platform/WindowController.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "platform/FocusRing.h"
#include "platform/ViewController.h"

namespace platform {

// The top-level widget; tells its controller when it closes.
class WindowController::Window final : public QWidget {
 public:
  // No margins or spacing, so the content view fills the whole window.
  explicit Window(WindowController* owner) : owner_(owner) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

 protected:
  // Return that no control took presses the focused button, else the screen's primary one.
  void keyPressEvent(QKeyEvent* event) override {
    ViewController* content = owner_ ? owner_->contentViewController() : nullptr;
    if (isReturnKey(event) && content && content->pressReturnButton()) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    // handleClose ignores repeats, so a close that also goes through close() still notifies only
    // once.
    QWidget::closeEvent(event);
    if (owner_) owner_->handleClose();
  }

 private:
  QPointer<WindowController> owner_;
};

WindowController::WindowController(Storyboard* storyboard, QObject* parent)
    : QObject(parent), storyboard_(storyboard) {}

WindowController::~WindowController() {
  // The content is deleted before the window that holds its view; either may already be gone.
  delete content_.data();
  delete window_.data();
}

QWidget* WindowController::window() {
  if (!window_) {
    windowWillLoad();
    FocusRing::install();
    window_ = new Window(this);
    windowDidLoad();
  }
  return window_;
}

void WindowController::setContentViewController(std::unique_ptr<ViewController> controller) {
  if (!controller) return;
  QWidget* win = window();
  ViewController* old = content_;
  // Read once, so the old and new screens get matching callbacks even if visibility changes during
  // them.
  const bool visible = win->isVisible();
  if (old && visible) old->viewWillDisappear();

  ViewController* next = controller.release();
  next->setParent(this);
  // Set before view() loads, so viewDidLoad can already reach this window controller.
  next->windowController_ = this;
  QWidget* view = next->view();
  content_ = next;
  if (visible) next->viewWillAppear();

  if (old && old->view_) {
    old->view_->hide();
    win->layout()->removeWidget(old->view_);
  }
  win->layout()->addWidget(view);
  view->show();
  if (visible) {
    next->viewDidAppear();
    // viewDidAppear may have swapped in yet another screen, which then takes the focus itself.
    if (content_ == next) next->focusFirstControl();
  }

  if (old) {
    old->windowController_ = nullptr;
    old->deleteLater();  // the caller may be running inside the old screen
  }
}

void WindowController::showWindow() {
  QWidget* win = window();
  // A window that is already visible is only raised; its screen gets no appear callbacks again.
  const bool wasVisible = win->isVisible();
  if (content_ && !wasVisible) content_->viewWillAppear();
  win->show();
  win->raise();
  win->activateWindow();
  if (content_ && !wasVisible) {
    content_->viewDidAppear();
    if (content_) content_->focusFirstControl();
  }
}

void WindowController::close() {
  if (window_) window_->close();
  // Also called directly for a window that was never built; closed_ stops a second
  // windowWillClose.
  handleClose();
}

void WindowController::handleClose() {
  if (closed_) return;
  closed_ = true;
  windowWillClose();
}

}  // namespace platform
