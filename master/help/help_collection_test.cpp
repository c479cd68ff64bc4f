// The help collection the build makes from the manual, read as Qt Assistant reads it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHelpEngineCore>
#include <QRegularExpression>
#include <QUrl>

#include <filesystem>

#include "core/environment.h"

namespace {

// The namespace of the documentation followed by its virtual folder. The namespace has to equal
// the registered one checked below, otherwise no page is found.
const QString kRoot = "qthelp://com.korvath.lumivox.master.3.1/doc/";

TEST(HelpCollection, EveryPageOfTheManualIsThereWithEveryLinkItMakes) {
  int argc = 1;
  // A writable array, since argv is not const. Qt keeps references to argc and argv, so they must
  // outlive the application object.
  char name[] = "help_collection_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const std::filesystem::path collection =
      KVT::installationDirectory() / "doc" / "assistant" / "LVX-doc.qhc";
  ASSERT_TRUE(std::filesystem::is_regular_file(collection)) << collection;
  QHelpEngineCore engine(QString::fromStdString(collection.string()));
  ASSERT_TRUE(engine.setupData()) << engine.error().toStdString();
  ASSERT_EQ(engine.registeredDocumentations(), QStringList{"com.korvath.lumivox.master.3.1"});
  for (const char* page : {"index.html", "path.html", "pages.html", "presets.html", "jobs.html",
                           "platform.html"}) {
    SCOPED_TRACE(page);
    const QString html = QString::fromUtf8(engine.fileData(QUrl(kRoot + page)));
    // The engine returns empty data for an unknown page, so this is the test that it exists.
    ASSERT_FALSE(html.isEmpty());
    EXPECT_TRUE(html.contains("<h1>"));
    // Captures the target up to a quote or "#": "path.html#top" gives "path.html", and a bare
    // "#top" is not matched. Targets are looked up below kRoot, so a link to an outside address
    // would fail.
    const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)"));
    for (auto match = link.globalMatch(html); match.hasNext();) {
      const QString target = match.next().captured(1);
      EXPECT_FALSE(engine.fileData(QUrl(kRoot + target)).isEmpty()) << target.toStdString();
    }
  }
}

}  // namespace
