/*
 * Reads and writes JPEG images through libjpeg, from and to files or memory, as rows of 8-bit
 * pixels. Both read functions end in decodeJpeg, which settles the output size, refuses what it
 * cannot deliver before decompression starts, and hands the pixels over only after the last row. A
 * fatal libjpeg error jumps back to the setjmp of the function doing the work, which returns
 * false. That is why the error manager and the setjmp come before the libjpeg object is created,
 * and why files and buffers belong to a heap object whose destructor releases them.
 */
#include "data/jpeg_file.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace KVT {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: print libjpeg's own
// message and jump back to the function that started the work.
struct JpegErrorManager {
  // Must stay the first member: jpegErrorExit casts libjpeg's pointer to it back to the whole
  // struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  // The 1 is what setjmp returns the second time, so its caller takes the failure branch.
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Everything a decode touches after setjmp lives here, on the heap, so that a longjmp never
// leaves a changed local behind and the destructor always cleans up.
struct JpegReader {
  // Zeroed, so that if creation fails early the destructor finds no memory manager and has nothing
  // to release.
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  std::FILE* file = nullptr;
  // Filled row by row and moved out only after a complete decode; an error or a cancel frees it
  // with the reader.
  PixelBuffer pixels;

  ~JpegReader() {
    jpeg_destroy_decompress(&cinfo);
    if (file) std::fclose(file);
  }
};

// The writer's counterpart of JpegReader. Output goes either to the file or to the memory block,
// and the other one stays null.
struct JpegWriter {
  jpeg_compress_struct cinfo{};
  JpegErrorManager error{};
  std::FILE* file = nullptr;
  // The memory destination's buffer, which libjpeg allocates with malloc.
  unsigned char* memory = nullptr;
  unsigned long memorySize = 0;

  ~JpegWriter() {
    jpeg_destroy_compress(&cinfo);
    if (file) std::fclose(file);
    std::free(memory);
  }
};

// Source: an open file (owned by the reader) or a memory block.
bool decodeJpeg(std::FILE* file, const std::uint8_t* bytes, std::size_t byteCount,
                const std::string& name, PixelBuffer& pixels, int& width, int& height,
                bool dimensionsOnly, ImageProgressCallback callback, void* userData, int reduceTo) {
  // Dropped first, so that a failed decode leaves a null buffer and not the caller's previous
  // picture.
  pixels.reset();
  std::unique_ptr<JpegReader> reader(new JpegReader);
  // From here the reader closes the file on each way out, the jump included.
  reader->file = file;
  reader->cinfo.err = jpeg_std_error(&reader->error.pub);
  reader->error.pub.error_exit = jpegErrorExit;
  if (setjmp(reader->error.jump)) return false;

  jpeg_decompress_struct& cinfo = reader->cinfo;
  jpeg_create_decompress(&cinfo);
  if (file)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(byteCount));

  if (dimensionsOnly) {
    // With FALSE, a stream that holds tables but no image gives another return code instead of a
    // fatal error, hence the check.
    if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_OK) {
      std::cerr << "No JPEG image in " << name << std::endl;
      return false;
    }
    // No scale is set on this path, so the answer is the full size even when reduceTo is given.
    jpeg_calc_output_dimensions(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    return true;
  }

  // With TRUE, a stream without an image is a fatal error and leaves through the jump, so there is
  // no result to check.
  jpeg_read_header(&cinfo, TRUE);
  // Grey files, which the suite writes for one-channel data, are read as RGB like the others.
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_RGB;
  if (reduceTo > 0) {
    jpeg_calc_output_dimensions(&cinfo);
    unsigned w = cinfo.output_width, h = cinfo.output_height, factor = 1;
    const unsigned limit = 2u * static_cast<unsigned>(reduceTo);
    // Halves while either side is at least twice the target. For 1000 x 600 and reduceTo 500 the
    // limit is 1000: one step gives factor 2 and 500 x 300, then both sides are below it. These
    // sizes only steer the loop; libjpeg computes the real ones, rounding up, once the scale is
    // set.
    while ((w >= limit || h >= limit) && factor < 8) {
      factor *= 2;
      w /= 2;
      h /= 2;
    }
    if (factor > 1) {
      cinfo.scale_num = 1;
      cinfo.scale_denom = factor;
    }
    // The faster, coarser settings apply to every non-zero reduceTo, even when the image is too
    // small to be scaled.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
  }

  // The output size and components are known before decompression starts, so a refused image
  // costs no decoder memory.
  jpeg_calc_output_dimensions(&cinfo);
  // The row arithmetic below counts on 3 bytes a pixel. A CMYK file has 4 output components and
  // stops here.
  if (cinfo.output_components != 3) {
    std::cerr << "JPEG ncomp != 3" << std::endl;
    return false;
  }
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  if (!allocatePixels(reader->pixels, width, height, name)) return false;
  jpeg_start_decompress(&cinfo);

  const std::size_t rowBytes = std::size_t(cinfo.output_width) * 3;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Runs from 0 to 99 and never reaches 100. libjpeg allows at most 65500 lines, so the product
    // fits in 32 bits.
    const unsigned percent = cinfo.output_scanline * 100u / cinfo.output_height;
    if (!pollImageProgress(callback, userData, static_cast<int>(percent))) return false;
    JSAMPROW row = pixelBytes(reader->pixels) + rowBytes * cinfo.output_scanline;
    // libjpeg advances output_scanline, which both ends the loop and places the next row.
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // This call can still raise a fatal error, so the pixels are handed over only after it.
  jpeg_finish_decompress(&cinfo);
  pixels = std::move(reader->pixels);
  return true;
}

}  // namespace

// Compares exact text: "JPG" and ".jpg" both give false, so the caller passes the extension in
// lower case without its dot.
bool isJpegExtension(const std::string& extension) {
  return extension == "jpg" || extension == "jpeg";
}

bool readJpeg(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
              bool dimensionsOnly, ImageProgressCallback callback, void* userData, int reduceTo) {
  // With C libraries that know it, the "e" opens the file close-on-exec, so programs started
  // meanwhile do not inherit it.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    std::cerr << "Can't open " << path.string() << std::endl;
    return false;
  }
  return decodeJpeg(file, nullptr, 0, path, pixels, width, height, dimensionsOnly, callback,
                    userData, reduceTo);
}

bool readJpegFromMemory(const std::uint8_t* bytes, std::size_t byteCount, PixelBuffer& pixels,
                        int& width, int& height, bool dimensionsOnly,
                        ImageProgressCallback callback, void* userData, int reduceTo) {
  if (!bytes || byteCount == 0) {
    std::cerr << "Empty JPEG data in memory" << std::endl;
    return false;
  }
  return decodeJpeg(nullptr, bytes, byteCount, "JPEG data in memory", pixels, width, height,
                    dimensionsOnly, callback, userData, reduceTo);
}

bool writeJpeg(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
               int quality, ImageProgressCallback callback, void* userData, int channels) {
  // Checked before fopen, so that an empty image neither creates a file nor truncates an existing
  // one.
  if (!pixels || width <= 0 || height <= 0) {
    std::cerr << "Cannot write an empty image to " << path.string() << std::endl;
    return false;
  }
  std::unique_ptr<JpegWriter> writer(new JpegWriter);
  writer->file = std::fopen(path.c_str(), "wbe");
  if (!writer->file) {
    std::cerr << "Can't open " << path.string() << std::endl;
    return false;
  }
  writer->cinfo.err = jpeg_std_error(&writer->error.pub);
  writer->error.pub.error_exit = jpegErrorExit;
  if (setjmp(writer->error.jump)) return false;

  jpeg_compress_struct& cinfo = writer->cinfo;
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, writer->file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // Any channel count other than 1 is treated as 3-byte RGB.
  cinfo.input_components = channels == 1 ? 1 : 3;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space to be set already, and resets the quantization tables, so the quality has
  // to follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  const std::size_t rowBytes = std::size_t(width) * std::size_t(cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned percent = cinfo.next_scanline * 100u / cinfo.image_height;
    if (!pollImageProgress(callback, userData, static_cast<int>(percent))) return false;
    // libjpeg's row type is not const, but the encoder only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + rowBytes * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // A full disk shows only when the buffered data reach the file.
  const bool flushed = std::fflush(writer->file) == 0 && !std::ferror(writer->file);
  if (!flushed) std::cerr << "Can't write " << path.string() << std::endl;
  return flushed;
}

bool encodeRgbJpeg(const std::uint8_t* pixels, int width, int height, std::size_t rowStride,
                   int quality, std::vector<std::uint8_t>& jpeg) {
  // Cleared before any check, so that each false return leaves the output empty.
  jpeg.clear();
  if (!pixels || width <= 0 || height <= 0) {
    std::cerr << "Cannot encode an image without pixels as JPEG" << std::endl;
    return false;
  }
  if (rowStride < std::size_t(width) * 3) {
    std::cerr << "Cannot encode image rows shorter than their width as JPEG" << std::endl;
    return false;
  }
  std::unique_ptr<JpegWriter> writer(new JpegWriter);
  writer->cinfo.err = jpeg_std_error(&writer->error.pub);
  writer->error.pub.error_exit = jpegErrorExit;
  if (setjmp(writer->error.jump)) return false;

  jpeg_compress_struct& cinfo = writer->cinfo;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &writer->memory, &writer->memorySize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Rows are read in place, whatever their stride.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + rowStride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // libjpeg may have moved to a larger block on the way; pointer and size are final only after
  // jpeg_finish_compress. The copy lets the writer free the malloc block.
  jpeg.assign(writer->memory, writer->memory + writer->memorySize);
  return true;
}

}  // namespace KVT
