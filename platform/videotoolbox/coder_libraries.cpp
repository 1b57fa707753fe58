/*
 * Opens the coder libraries at run time and fills a table of function pointers for each. The first
 * call of a getter builds its static Loaded object, which opens the library and binds the
 * functions by name; later calls reuse that outcome, so a failure is not retried. A table is
 * handed out only when complete, so callers need to check just the getter's result for null.
 * Otherwise the text kept by SharedLibrary goes to the caller.
 */
#include "platform/videotoolbox/coder_libraries.h"

#include <dlfcn.h>

// The names the libraries carry at run time, found by the build (TABULO_SONAME_*).
#if !defined(TABULO_SONAME_X264) || !defined(TABULO_SONAME_AVCODEC) || !defined(TABULO_SONAME_VPX)
#error "the build names the coders' run-time libraries"
#endif

namespace vt {

SharedLibrary::SharedLibrary(const char* name) : soname(name) {
    // RTLD_NOW resolves the library's own undefined functions at once, so a missing dependency
    // shows up here and not in the middle of coding.
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, which must not be appended to a string.
        const char* text = dlerror();
        error = soname + " not loaded: " + (text ? text : "unknown reason");
    }
}

void* SharedLibrary::Symbol(const char* name) {
    if (!handle) return nullptr;
    // Clears an error left over from an earlier call.
    dlerror();
    void* p = dlsym(handle, name);
    // The first failure is the one kept; later ones do not overwrite it.
    if (!p && error.empty()) error = soname + " not loaded: no function " + name;
    return p;
}

namespace {

// One library and its table, made on first use (thread-safe: a static of its getter); null table
// when anything is missing.
template <class Functions>
struct Loaded {
    // Declared first, so it is open before the constructor's body binds from it.
    SharedLibrary library;
    Functions functions{};
    bool complete = false;
    template <class BindAll>
    Loaded(const char* soname, BindAll bindAll) : library(soname) {
        complete = library.Loaded() && bindAll(library, functions);
    }
    const Functions* Get(std::string* why) const {
        // `why` may be null, and it is left untouched on success. The pointer returned leads into
        // the getter's static object, so the caller does not free it.
        if (!complete && why) *why = library.Error();
        return complete ? &functions : nullptr;
    }
};

// Two steps, so that the argument is expanded before it is quoted: with X264_BUILD defined as 164
// the result is "164", where a single step would give "X264_BUILD".
#define TABULO_STRING2(x) #x
#define TABULO_STRING(x) TABULO_STRING2(x)

} // namespace

const X264Functions* X264(std::string* why) {
    static const Loaded<X264Functions> x264(TABULO_SONAME_X264, [](SharedLibrary& l, X264Functions& f) {
        // The chain stops at the first function not found, and that name ends up in the error
        // text.
        return l.Bind(f.param_default_preset, "x264_param_default_preset") &&
               l.Bind(f.param_apply_profile, "x264_param_apply_profile") &&
               l.Bind(f.encoder_open, "x264_encoder_open_" TABULO_STRING(X264_BUILD)) &&
               l.Bind(f.encoder_headers, "x264_encoder_headers") && l.Bind(f.encoder_encode, "x264_encoder_encode") &&
               l.Bind(f.encoder_close, "x264_encoder_close") && l.Bind(f.picture_init, "x264_picture_init");
    });
    return x264.Get(why);
}

const AvcodecFunctions* Avcodec(std::string* why) {
    // The av_ functions of libavutil are found through this handle because dlsym also searches the
    // libraries the opened one depends on.
    static const Loaded<AvcodecFunctions> avcodec(TABULO_SONAME_AVCODEC, [](SharedLibrary& l, AvcodecFunctions& f) {
        return l.Bind(f.find_decoder, "avcodec_find_decoder") && l.Bind(f.alloc_context3, "avcodec_alloc_context3") &&
               l.Bind(f.open2, "avcodec_open2") && l.Bind(f.free_context, "avcodec_free_context") &&
               l.Bind(f.send_packet, "avcodec_send_packet") && l.Bind(f.receive_frame, "avcodec_receive_frame") &&
               l.Bind(f.packet_alloc, "av_packet_alloc") && l.Bind(f.packet_free, "av_packet_free") &&
               l.Bind(f.packet_unref, "av_packet_unref") && l.Bind(f.new_packet, "av_new_packet") &&
               l.Bind(f.frame_alloc, "av_frame_alloc") && l.Bind(f.frame_free, "av_frame_free") &&
               l.Bind(f.frame_unref, "av_frame_unref") && l.Bind(f.mallocz, "av_mallocz");
    });
    return avcodec.Get(why);
}

const VpxFunctions* Vpx(std::string* why) {
    static const Loaded<VpxFunctions> vpx(TABULO_SONAME_VPX, [](SharedLibrary& l, VpxFunctions& f) {
        // The names bound here are the real functions behind libvpx's macros, hence the _ver
        // endings and the trailing underscore of vpx_codec_control_.
        return l.Bind(f.vp8_cx, "vpx_codec_vp8_cx") && l.Bind(f.vp8_dx, "vpx_codec_vp8_dx") &&
               l.Bind(f.enc_config_default, "vpx_codec_enc_config_default") &&
               l.Bind(f.enc_config_set, "vpx_codec_enc_config_set") &&
               l.Bind(f.enc_init_ver, "vpx_codec_enc_init_ver") && l.Bind(f.dec_init_ver, "vpx_codec_dec_init_ver") &&
               l.Bind(f.encode, "vpx_codec_encode") && l.Bind(f.decode, "vpx_codec_decode") &&
               l.Bind(f.get_cx_data, "vpx_codec_get_cx_data") && l.Bind(f.get_frame, "vpx_codec_get_frame") &&
               l.Bind(f.control, "vpx_codec_control_") && l.Bind(f.destroy, "vpx_codec_destroy") &&
               l.Bind(f.img_wrap, "vpx_img_wrap");
    });
    return vpx.Get(why);
}

} // namespace vt
