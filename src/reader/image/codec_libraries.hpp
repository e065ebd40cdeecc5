#pragma once
// The HEIF, JPEG XL and TIFF decoders' libraries (with the AV1/HEVC codecs, highway, brotli,
// lcms2, JBIG and LERC under them) are loaded with dlopen the first time such a picture is read, not with
// the program: most runs read none, and mapping and relocating them was a large share of
// every start. Their functions are called through these tables.
#include <libheif/heif.h>
#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/thread_parallel_runner.h>
#include <tiffio.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace kl {

#define KL_HEIF_FUNCTIONS(X)                          \
  X(heif_context_alloc)                               \
  X(heif_context_free)                                \
  X(heif_context_read_from_file)                      \
  X(heif_context_read_from_memory_without_copy)       \
  X(heif_context_get_primary_image_handle)            \
  X(heif_decode_image)                                \
  X(heif_image_get_width)                             \
  X(heif_image_get_height)                            \
  X(heif_image_get_plane_readonly)                    \
  X(heif_image_release)                               \
  X(heif_image_handle_get_width)                      \
  X(heif_image_handle_get_height)                     \
  X(heif_image_handle_has_alpha_channel)              \
  X(heif_image_handle_get_list_of_metadata_block_IDs) \
  X(heif_image_handle_get_metadata_size)              \
  X(heif_image_handle_get_metadata)                   \
  X(heif_image_handle_release)

#define KL_JXL_FUNCTIONS(X)                   \
  X(JxlSignatureCheck)                        \
  X(JxlDecoderCreate)                         \
  X(JxlDecoderDestroy)                        \
  X(JxlDecoderSetParallelRunner)              \
  X(JxlDecoderSubscribeEvents)                \
  X(JxlDecoderSetInput)                       \
  X(JxlDecoderCloseInput)                     \
  X(JxlDecoderProcessInput)                   \
  X(JxlDecoderGetBasicInfo)                   \
  X(JxlDecoderImageOutBufferSize)             \
  X(JxlDecoderSetImageOutBuffer)              \
  X(JxlDecoderSetPreferredColorProfile)       \
  X(JxlColorEncodingSetToSRGB)

#define KL_JXL_THREADS_FUNCTIONS(X)                \
  X(JxlThreadParallelRunner)                       \
  X(JxlThreadParallelRunnerCreate)                 \
  X(JxlThreadParallelRunnerDestroy)                \
  X(JxlThreadParallelRunnerDefaultNumWorkerThreads)

#define KL_TIFF_FUNCTIONS(X) \
  X(TIFFClientOpenExt) \
  X(TIFFClose) \
  X(TIFFGetField) \
  X(TIFFGetFieldDefaulted) \
  X(TIFFIsTiled) \
  X(TIFFOpenOptionsAlloc) \
  X(TIFFOpenOptionsFree) \
  X(TIFFOpenOptionsSetErrorHandlerExtR) \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc) \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFReadRGBAImageOriented) \
  X(TIFFReadScanline) \
  X(TIFFReadTile) \
  X(TIFFScanlineSize) \
  X(TIFFTileSize)

struct HeifApi {
  KL_HEIF_FUNCTIONS(KL_FUNCTION_FIELD)
};

struct JxlApi {
  KL_JXL_FUNCTIONS(KL_FUNCTION_FIELD)
  KL_JXL_THREADS_FUNCTIONS(KL_FUNCTION_FIELD)
};

struct TiffApi {
  KL_TIFF_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded; the error says which library or
// function was missing.
const std::expected<HeifApi, std::string>& heif_api();
const std::expected<JxlApi, std::string>& jxl_api();
const std::expected<TiffApi, std::string>& tiff_api();

}  // namespace kl
