#include "app/Typography.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>

#include "platform/Bundle.h"

namespace typography {

QString fontFamilyFor(const QString& localization) {
  if (localization == QLatin1String("ko") || localization.startsWith(QLatin1String("ko-"))) {
    return QStringLiteral("Noto Sans CJK KR");
  }
  return QStringLiteral("Noto Sans");
}

void applyApplicationFont() {
  QFont font = QApplication::font();
  font.setFamilies({fontFamilyFor(platform::Bundle::main().localizationInUse())});
  QApplication::setFont(font);
}

FontPreload::FontPreload()
    : thread_([family = family_.get_future()]() mutable {
        (void)QFontDatabase::families();
        const QString name = family.get();
        if (name.isEmpty()) return;
        // The language pop-up names each language in its own script, so both screens show
        // Hangul and Latin letters whatever the family.
        (void)QFontMetrics(QFont(name)).horizontalAdvance(QStringLiteral("English 한국어"));
      }) {}

void FontPreload::setFamily(const QString& family) {
  if (familySet_) return;
  familySet_ = true;
  family_.set_value(family);
}

// A plain thread, joined: its end is then seen by every tool, where a thread's own wait
// condition in an uninstrumented library is not.
FontPreload::~FontPreload() {
  setFamily(QString());
  thread_.join();
}

}  // namespace typography
