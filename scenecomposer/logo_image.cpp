/*
 * Loads and stores scene logos as QImage, with the path's extension, case ignored, deciding
 * between a plain image file and a PNG held in a container. Both kinds of input end in one decoder
 * that checks the claimed size before any pixel is decoded, and a failure comes back as a null
 * image. Writing encodes the PNG into a memory buffer and then copies its bytes to the writer's
 * stream.
 */
#include "scenecomposer/logo_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <filesystem>
#include <fstream>

#include "core/container_file.h"
#include "core/kvt_stream.h"

namespace lvx::scenecomposer {

namespace {

namespace fs = std::filesystem;

// QString gives UTF-8 here and u8path expects UTF-8, so names beyond ASCII do not depend on the
// platform's narrow encoding.
fs::path toPath(const QString& path) { return fs::u8path(path.toStdString()); }

// Larger claims are refused before decoding, so a forged header cannot ask for gigabytes.
constexpr qint64 kMaxDecodedPixels = 64 * 1024 * 1024;
constexpr std::uintmax_t kMaxLogoFileBytes = 64 * 1024 * 1024;

// A null format leaves the choice to QImageReader's own detection. The product is taken in 64 bits
// so that it cannot wrap: 8192 by 8192 is exactly the limit and passes, 8192 by 8193 is refused.
QImage decode(QIODevice& device, const char* format) {
  QImageReader reader(&device, format);
  const QSize size = reader.size();
  if (size.isValid() && qint64(size.width()) * size.height() > kMaxDecodedPixels) return QImage();
  return reader.read();
}

bool hasKvtExtension(const QString& path) { return path.toLower().endsWith(".kvt"); }

}  // namespace

QImage readLogoImage(const QString& path) {
  if (!hasKvtExtension(path)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return decode(file, nullptr);
  }
  std::ifstream file(toPath(path), std::ios::binary);
  std::error_code error;
  // The error_code overload reports a missing file through `error` instead of throwing; the test
  // below relies on that.
  const auto size = fs::file_size(toPath(path), error);
  // A logo is a few hundred kilobytes at most; a huge file is not read into memory.
  if (!file || error || size > kMaxLogoFileBytes) return QImage();
  KVT::KVTInfo info;
  KVT::KVTIstream container(file, info, std::string());
  // A container without a type is refused like a "jpg" one; any other type goes on to the PNG
  // decoder.
  if (!container || !info.FileType || *info.FileType == "jpg") return QImage();
  std::vector<char> bytes;
  if (!container.readAll(bytes)) return QImage();
  QByteArray data(bytes.data(), static_cast<int>(bytes.size()));
  // The buffer reads `data` in place, so `data` has to outlive it.
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return decode(buffer, "PNG");
}

bool writeLogoImage(const QImage& image, const QString& path) {
  if (image.isNull()) return false;
  if (path.toLower().endsWith(".png")) {
    // This branch keeps the image's own size and pixel format; only the container branch converts
    // and scales.
    const KVT::FileWrite written = KVT::writePlainFile(toPath(path), [&](std::ostream& out) {
      QByteArray data;
      QBuffer buffer(&data);
      buffer.open(QIODevice::WriteOnly);
      if (!image.save(&buffer, "PNG")) return false;
      out.write(data.constData(), data.size());
      return static_cast<bool>(out);
    });
    return written == KVT::FileWrite::Done;
  }
  QImage logo = image.format() == QImage::Format_ARGB32
                    ? image
                    : image.convertToFormat(QImage::Format_ARGB32);
  // Only a logo beyond a limit is scaled, so small ones are never enlarged. 2048 by 600 becomes
  // 1024 by 300.
  if (logo.width() > kMaxLogoWidth || logo.height() > kMaxLogoHeight) {
    logo =
        logo.scaled(kMaxLogoWidth, kMaxLogoHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!logo.save(&buffer, "PNG")) return false;
  const KVT::FileWrite written =
      KVT::writeContainerFile(toPath(path), "png", [&](std::ostream& out) {
        out.write(data.constData(), data.size());
        return static_cast<bool>(out);
      });
  return written == KVT::FileWrite::Done;
}

}  // namespace lvx::scenecomposer
