/*
 * Turns one SystemInformation into either an HTML summary or a plain-text report. Each report
 * function fills a local maker that appends to a single string, and the order of the calls is the
 * order of the output. Opening a section raises the maker's level and endSection() lowers it, so
 * the two must be paired for the indentation to stay right. Values arrive as std::string and are
 * converted on the way in.
 */
#include "settings/system_report.h"

#include <QCoreApplication>

namespace lvx::settings {

namespace {

// Without an installed translation Qt returns the source text, which is what the tests' English
// strings rely on.
QString tr(const char* text) { return QCoreApplication::translate("MainDialog", text); }

// Reads the bytes as UTF-8.
QString qt(const std::string& text) { return QString::fromStdString(text); }

// An item for a value that is present.
template <typename Maker>
void addOptional(Maker& maker, const char* label, const std::optional<std::string>& value) {
  // Tests presence, not content: an absent value drops the label too, while a present but empty
  // one still gives a line.
  if (value) maker.addItem(tr(label), qt(*value));
}

QString nameOrId(const std::optional<std::string>& name, const std::string& id) {
  return name ? qt(*name) : QStringLiteral("#") + qt(id);
}

}  // namespace

// Level 1 gives four entities. This is markup already, so it must not pass through
// toHtmlEscaped(), which would turn each "&" into "&amp;".
QString HtmlReportMaker::indent() const { return QStringLiteral("&nbsp;").repeated(4 * level_); }

void HtmlReportMaker::addItem(const QString& label, const QString& value) {
  text_ += QStringLiteral("<p>") + indent();
  // An empty label leaves out the colon as well, so the value stands alone.
  if (!label.isEmpty()) text_ += label.toHtmlEscaped() + QStringLiteral(": ");
  text_ += value.toHtmlEscaped() + QStringLiteral("</p>");
}

void HtmlReportMaker::beginSection(const QString& title) {
  // The paragraph stays open so that the items nest inside it until endSection(). The title is
  // written before the level rises and so keeps the outer indentation.
  text_ += indent() + QStringLiteral("<p><u>") + title.toHtmlEscaped() + QStringLiteral("</u>:");
  ++level_;
}

void HtmlReportMaker::endSection() {
  // Lowered first, so that the closing tag gets the same indentation as the title.
  --level_;
  text_ += indent() + QStringLiteral("</p>");
}

QString PlainTextReportMaker::indent() const { return QString(4 * level_, QLatin1Char(' ')); }

void PlainTextReportMaker::addItem(const QString& label, const QString& value) {
  text_ += indent();
  if (!label.isEmpty()) text_ += label + QStringLiteral(": ");
  text_ += value + QStringLiteral("\n");
}

void PlainTextReportMaker::addSection(const QString& title) {
  // The leading newline separates this section from whatever came before: "Memory" at level 0
  // gives "\nMemory\n".
  text_ += QStringLiteral("\n") + indent() + title + QStringLiteral("\n");
  ++level_;
}

// Writes nothing, as the next addSection() brings its own blank line; the report thus ends without
// one.
void PlainTextReportMaker::endSection() { --level_; }

void PlainTextReportMaker::addBlankLine() { text_ += QStringLiteral("\n"); }

QString systemSummaryHtml(const SystemInformation& info) {
  HtmlReportMaker maker;
  maker.addItem(tr("Host name"), qt(info.hostName));

  maker.beginSection(tr("Operating system"));
  addOptional(maker, "Edition", info.osEdition);
  addOptional(maker, "Type", info.osType);
  addOptional(maker, "Version", info.osVersion);
  maker.endSection();

  maker.beginSection(tr("System"));
  QString processors;
  for (const ProcessorInformation& processor : info.processors) {
    // Puts the separator between entries only, as in "Fixture CPU <8 cores> @ 3.00GHz ; #CPU1".
    if (!processors.isEmpty()) processors += QStringLiteral(" ; ");
    processors += nameOrId(processor.name, processor.id);
  }
  // Added even when there are no processors, leaving the label with an empty value.
  maker.addItem(tr("Processors"), processors);
  addOptional(maker, "OS visible memory", info.osVisibleMemory);
  maker.endSection();

  maker.beginSection(tr("Display adapters"));
  for (const DisplayAdapterInformation& adapter : info.displayAdapters) {
    // The parts are joined unescaped, because addItem() escapes the finished line once; escaping
    // here too would do it twice.
    QString line = nameOrId(adapter.name, adapter.id);
    if (adapter.driverVersion)
      line += QStringLiteral(" - ") + tr("driver version %1").arg(qt(*adapter.driverVersion));
    if (adapter.ram) line += QStringLiteral(" - ") + qt(*adapter.ram);
    maker.addItem(QString(), line);
  }
  maker.endSection();
  return maker.text();
}

QString systemReportText(const SystemInformation& info) {
  PlainTextReportMaker maker;
  maker.addItem(tr("Host name"), qt(info.hostName));

  maker.addSection(tr("Network cards"));
  maker.addItem(QString(), QStringLiteral("#") + tr("Network card 1"));
  // The id is a plain string, not an optional, so this line appears even when it is empty.
  maker.addItem(tr("Id"), qt(info.networkCardId));
  maker.endSection();

  maker.addSection(tr("Operating system"));
  addOptional(maker, "Edition", info.osEdition);
  addOptional(maker, "Type", info.osType);
  addOptional(maker, "Version", info.osVersion);
  addOptional(maker, "Serial number", info.osSerialNumber);
  addOptional(maker, "Install date", info.osInstallDate);
  addOptional(maker, "Country code", info.osCountryCode);
  maker.endSection();

  maker.addSection(tr("Memory"));
  addOptional(maker, "OS visible memory", info.osVisibleMemory);
  maker.endSection();

  maker.addSection(tr("Processors"));
  // Places a blank line before each entry except the first, so none trails the list. The flag is
  // set again before the adapters are listed.
  bool first = true;
  for (const ProcessorInformation& processor : info.processors) {
    if (!first) maker.addBlankLine();
    first = false;
    // The id always heads the entry here, whereas the summary shows it only when the name is
    // missing.
    maker.addItem(QString(), QStringLiteral("#%1").arg(qt(processor.id)));
    addOptional(maker, "Name", processor.name);
    addOptional(maker, "Number of cores", processor.cores);
    addOptional(maker, "Revision", processor.revision);
  }
  maker.endSection();

  maker.addSection(tr("Disk drives"));
  maker.addItem(QString(), QStringLiteral("#") + tr("System disk"));
  addOptional(maker, "Model", info.diskModel);
  addOptional(maker, "Serial number", info.diskSerialNumber);
  addOptional(maker, "Signature", info.diskSignature);
  addOptional(maker, "Size", info.diskSize);
  maker.endSection();

  maker.addSection(tr("Display adapters"));
  first = true;
  for (const DisplayAdapterInformation& adapter : info.displayAdapters) {
    if (!first) maker.addBlankLine();
    first = false;
    maker.addItem(QString(), QStringLiteral("#%1").arg(qt(adapter.id)));
    addOptional(maker, "Name", adapter.name);
    addOptional(maker, "Driver version", adapter.driverVersion);
    addOptional(maker, "RAM", adapter.ram);
  }
  maker.endSection();

  maker.addSection(tr("MotherBoard"));
  addOptional(maker, "Manufacturer", info.boardManufacturer);
  addOptional(maker, "Model", info.boardModel);
  addOptional(maker, "Version", info.boardVersion);
  addOptional(maker, "Serial number", info.boardSerialNumber);
  maker.endSection();

  maker.addSection(tr("BIOS"));
  addOptional(maker, "Manufacturer", info.biosManufacturer);
  // These two lines have no label, so addOptional(), which always passes one, does not fit.
  if (info.biosText1) maker.addItem(QString(), qt(*info.biosText1));
  if (info.biosText2) maker.addItem(QString(), qt(*info.biosText2));
  maker.endSection();
  return maker.text();
}

}  // namespace lvx::settings
