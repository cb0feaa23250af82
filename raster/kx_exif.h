#pragma once

#include <cstddef>
#include <cstdint>

class KxFile;

// What the EXIF reader keeps of a JPEG file's EXIF data. Zeroed before each read.
struct KxExifInfo {
    char version[5];
    char camera_make[32];
    char camera_model[40];
    char date_time[20];
    int32_t height;
    int32_t width;
    int32_t orientation;
    int32_t is_color;
    int32_t process;
    int32_t flash_used;
    float focal_length;
    float exposure_time;
    float aperture_f_number;
    float distance;
    float ccd_width;
    float exposure_bias;
    int32_t white_balance;
    int32_t metering_mode;
    int32_t exposure_program;
    int32_t iso_equivalent;
    int32_t compression_level;
    float focalplane_x_res;
    float focalplane_y_res;
    float focalplane_units; // inches per unit
    float x_resolution;
    float y_resolution;
    float resolution_unit; // inches per unit: 1 for inches, 0.3937 for centimetres
    float brightness;
    char comments[200];
    // The thumbnail's place inside the TIFF data and its length; 0 when absent or outside.
    uint32_t thumbnail_offset;
    uint32_t thumbnail_size;
    bool is_exif;
};

// Reads the EXIF data of a JPEG file: its sections up to the image data, and the TIFF
// directories of an APP1 "Exif" section. Every offset and count is checked against the
// section; nested directories are limited in depth and number. One thread at a time.
class KxExifReader {
public:
    static constexpr int kMaxSections = 20;
    static constexpr int kMaxDepth = 4;
    static constexpr int kMaxDirectories = 32;

    // `info` receives the values and must outlive the reader.
    explicit KxExifReader(KxExifInfo& info);

    // Reads the sections of `file` from its position; true when EXIF data was found. The
    // file's position afterwards is undefined.
    bool DecodeExif(KxFile* file);
    // Processes the TIFF data of an APP1 "Exif" section (after its 6-byte "Exif\0\0" prefix).
    bool ProcessExif(uint8_t const* data, size_t length);
    // The text of the last problem met, or "".
    char const* GetLastError() const { return m_last_error; }

private:
    bool ProcessDirectory(uint8_t const* directory, int depth);
    double ConvertAnyFormat(uint8_t const* value, int format) const;
    uint16_t Get16u(uint8_t const* p) const;
    uint32_t Get32u(uint8_t const* p) const;
    int32_t Get32s(uint8_t const* p) const { return int32_t(Get32u(p)); }
    void SetError(char const* text);

    KxExifInfo& m_info;
    uint8_t const* m_base { nullptr }; // the TIFF data
    size_t m_length { 0 };
    bool m_motorola { false };
    int m_directories { 0 };
    char m_last_error[256] {};
};
