#include "widgets/TSkinEngine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kelvara {

QString TSkinEngine::ResolveFile(const QString& fileName) {
  QString path = fileName.trimmed();
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (path.isEmpty()) return {};
  if (QFileInfo(path).isRelative()) path = QDir::current().filePath(path);
  path = QDir::cleanPath(path);
  if (QFileInfo(path).isFile()) return path;

  // Walk the path from the root, taking at each step the entry of the same name
  // regardless of case where the exact one is missing.
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString found = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
  for (const QString& part : parts) {
    const QDir dir(found.isEmpty() ? QStringLiteral(".") : found);
    QString match;
    if (dir.exists(part)) {
      match = part;
    } else {
      const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      for (const QString& e : entries) {
        if (e.compare(part, Qt::CaseInsensitive) == 0) {
          match = e;
          break;
        }
      }
    }
    if (match.isEmpty()) return {};
    found = dir.filePath(match);
  }
  return QFileInfo(found).isFile() ? found : QString();
}

// Pictures a skin names in url() are found relative to the skin file, wherever the
// program runs from: relative names become absolute ones.
static QString AnchorUrls(const QString& sheet, const QDir& skinDir) {
  static const QRegularExpression url(QStringLiteral(R"(url\(\s*(["']?)([^"')]+)\1\s*\))"));
  QString out;
  qsizetype last = 0;
  for (auto it = url.globalMatch(sheet); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString name = m.captured(2).trimmed();
    out += sheet.mid(last, m.capturedStart() - last);
    if (name.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(name))
      out += m.captured(0);
    else
      out += QStringLiteral("url(\"%1\")").arg(skinDir.absoluteFilePath(name));
    last = m.capturedEnd();
  }
  return out + sheet.mid(last);
}

bool TSkinEngine::LoadSkin(const QString& fileName) {
  const QString path = ResolveFile(fileName);
  if (path.isEmpty()) return false;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(f.readAll());
  if (text.trimmed().isEmpty()) return false;
  const QString sheet = AnchorUrls(text, QFileInfo(path).absoluteDir());
  skinFile_ = fileName;
  styleSheet_ = sheet;
  if (qApp) qApp->setStyleSheet(sheet);
  return true;
}

}  // namespace kelvara
