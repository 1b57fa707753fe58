#pragma once

// The video coders' libraries, libx264, libavcodec (with libavutil) and libvpx, opened when the
// first session needs one rather than at the program's start: a start maps none of them, nor the
// many libraries libavcodec pulls in. Each getter returns the library's functions, or null when the
// library or one of its functions cannot be had; `why` then names the library and the loader's
// reason, for the caller's trace.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <x264.h>
}
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

namespace vt {

// A library of the system opened at run time (RTLD_LOCAL: nothing else binds to it by accident).
// It stays mapped for the program's life: coder threads may still be in it while the program ends.
class SharedLibrary {
public:
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The function of that name into fn; false, with the reason kept, when there is none.
    template <class F>
    bool Bind(F& fn, const char* name) {
        fn = reinterpret_cast<F>(Symbol(name));
        return fn != nullptr;
    }
    bool Loaded() const { return handle != nullptr; }
    // "<soname> not loaded: <the loader's text>"; empty while nothing failed.
    const std::string& Error() const { return error; }

private:
    void* Symbol(const char* name);
    std::string soname;
    void* handle = nullptr;
    std::string error;
};

struct X264Functions {
    decltype(&x264_param_default_preset) param_default_preset;
    decltype(&x264_param_apply_profile) param_apply_profile;
    // x264_encoder_open is a macro for the name that carries the library's build number
    decltype(&x264_encoder_open) encoder_open;
    decltype(&x264_encoder_headers) encoder_headers;
    decltype(&x264_encoder_encode) encoder_encode;
    decltype(&x264_encoder_close) encoder_close;
    decltype(&x264_picture_init) picture_init;
};
const X264Functions* X264(std::string* why);

struct AvcodecFunctions {
    decltype(&avcodec_find_decoder) find_decoder;
    decltype(&avcodec_alloc_context3) alloc_context3;
    decltype(&avcodec_open2) open2;
    decltype(&avcodec_free_context) free_context;
    decltype(&avcodec_send_packet) send_packet;
    decltype(&avcodec_receive_frame) receive_frame;
    decltype(&av_packet_alloc) packet_alloc;
    decltype(&av_packet_free) packet_free;
    decltype(&av_packet_unref) packet_unref;
    decltype(&av_new_packet) new_packet;
    // libavutil's, reached through libavcodec, which depends on it
    decltype(&av_frame_alloc) frame_alloc;
    decltype(&av_frame_free) frame_free;
    decltype(&av_frame_unref) frame_unref;
    decltype(&av_mallocz) mallocz;
};
const AvcodecFunctions* Avcodec(std::string* why);

struct VpxFunctions {
    decltype(&vpx_codec_vp8_cx) vp8_cx;
    decltype(&vpx_codec_vp8_dx) vp8_dx;
    decltype(&vpx_codec_enc_config_default) enc_config_default;
    decltype(&vpx_codec_enc_config_set) enc_config_set;
    decltype(&vpx_codec_enc_init_ver) enc_init_ver;
    decltype(&vpx_codec_dec_init_ver) dec_init_ver;
    decltype(&vpx_codec_encode) encode;
    decltype(&vpx_codec_decode) decode;
    decltype(&vpx_codec_get_cx_data) get_cx_data;
    decltype(&vpx_codec_get_frame) get_frame;
    decltype(&vpx_codec_control_) control;
    decltype(&vpx_codec_destroy) destroy;
    decltype(&vpx_img_wrap) img_wrap;
    // The encoder and decoder set up for the headers' interface version (what the macros
    // vpx_codec_enc_init and vpx_codec_dec_init pass).
    vpx_codec_err_t EncInit(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg,
                            vpx_codec_flags_t flags) const {
        return enc_init_ver(ctx, iface, cfg, flags, VPX_ENCODER_ABI_VERSION);
    }
    vpx_codec_err_t DecInit(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, const vpx_codec_dec_cfg_t* cfg,
                            vpx_codec_flags_t flags) const {
        return dec_init_ver(ctx, iface, cfg, flags, VPX_DECODER_ABI_VERSION);
    }
};
const VpxFunctions* Vpx(std::string* why);

} // namespace vt
