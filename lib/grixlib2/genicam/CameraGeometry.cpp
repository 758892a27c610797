// A camera's frame geometry as the interface reports it, from its Width, Height and PixelFormat.
#include "CameraDevice.h"
#include "GrixIPL2.h"

struct PixelFormatGeometry {
    ArvPixelFormat format;
    int32_t pixelBits;  // container bits
    int32_t writerArg;
};

// The container size and the writer's argument differ where samples are padded: a Mono 10 sample
// fills 16 bits but is written as 10.
static constexpr PixelFormatGeometry kPixelFormats[] = {
    {ARV_PIXEL_FORMAT_MONO_8, 8, 8},
    {ARV_PIXEL_FORMAT_MONO_10, 16, 10},
    {ARV_PIXEL_FORMAT_MONO_12, 16, 12},
    {ARV_PIXEL_FORMAT_MONO_16, 16, 16},
    {ARV_PIXEL_FORMAT_RGB_8_PACKED, 24, GRIXIPL2_WRITER_ARG_RGB8},
    {ARV_PIXEL_FORMAT_BGR_8_PACKED, 24, 24},
    // The raw mosaic, saved as 8-bit gray.
    {ARV_PIXEL_FORMAT_BAYER_GR_8, 8, 8},
    {ARV_PIXEL_FORMAT_BAYER_RG_8, 8, 8},
    {ARV_PIXEL_FORMAT_BAYER_GB_8, 8, 8},
    {ARV_PIXEL_FORMAT_BAYER_BG_8, 8, 8},
};

bool ReadCameraGeometry(CameraDevice* camera, KindGeometry* geometry, uint64_t* frameBytes, KindFault* fault) {
    GError* error = nullptr;
    gint64 width = arv_camera_get_integer(camera->camera, "Width", &error);
    // Each request is made only while no error is set, since GLib calls must not be handed an
    // error that is already filled in.
    gint64 height = error ? 0 : arv_camera_get_integer(camera->camera, "Height", &error);
    ArvPixelFormat format = error ? 0 : arv_camera_get_pixel_format(camera->camera, &error);
    if (error) {
        g_clear_error(&error);
        return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    }
    // Checked before the casts below, which would cut a larger 64-bit value down to a wrong size.
    if (width < 1 || width > INT32_MAX || height < 1 || height > INT32_MAX) {
        return Fault(fault, GRIX_ERR_CAMERA_NOT_RESPONDING, 0);
    }
    *geometry = KindGeometry{static_cast<int32_t>(width), static_cast<int32_t>(height), 0, 0,
                             GRIX_ERR_PIXEL_FORMAT,       static_cast<uint32_t>(format)};
    *frameBytes = 0;
    // The geometry starts out refused, with the format as the detail, and a match clears the
    // refusal. For Mono 12 at 1920 x 1080 the frame takes 1920 * 1080 * 2 = 4147200 bytes.
    for (const PixelFormatGeometry& known : kPixelFormats) {
        if (known.format != format) continue;
        geometry->pixelBits = known.pixelBits;
        geometry->writerArg = known.writerArg;
        geometry->refusedCode = GRIX_ERR_NONE;
        geometry->refusedExtend = 0;
        *frameBytes =
            static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(known.pixelBits / 8);
    }
    // An unlisted format also ends here as a success; the caller learns of it from refusedCode and
    // from frameBytes being 0.
    return true;
}
