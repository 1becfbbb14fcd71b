#pragma once
// The test desktop's encoders: H.264 through libavcodec's libx264 encoder and
// JPEG through TurboJPEG, from 0xAARRGGBB pixels.
//
// H.264 is set up the way the device expects a desktop to send it: zero
// latency (each picture in gives its picture out), no B pictures, one slice a
// picture, SPS and PPS before every IDR picture, and no SEI or access-unit
// delimiter units in what comes out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell::testing {

struct EncodedPicture {
    bool keyFrame = false;
    // Whole NAL units (header byte first, no start code), in stream order.
    std::vector<std::vector<std::uint8_t>> units;
};

class H264Encoder {
public:
    struct Options {
        std::string profile = "baseline";  // or "main"
        std::string preset = "veryfast";
        int keyFrameInterval = 60;
        int crf = 23;
    };
    H264Encoder(int width, int height, int fps, Options options);
    H264Encoder(int width, int height, int fps) : H264Encoder(width, height, fps, Options()) {}
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Throws std::runtime_error when the encoder cannot be opened (no libx264).
    EncodedPicture encode(const std::uint32_t* pixels);
    // The next picture is an IDR picture.
    void forceKeyFrame() { forceKey_ = true; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool forceKey_ = false;
};

// JPEG of width × height pixels at the given quality (1 to 100), 4:2:0.
std::vector<std::uint8_t> encodeJpeg(const std::uint32_t* pixels, int width, int height, int quality = 90);

// Splits an Annex-B byte stream (3- or 4-byte start codes) into NAL units.
std::vector<std::vector<std::uint8_t>> splitAnnexB(const std::uint8_t* data, std::size_t size);

} // namespace vell::testing
