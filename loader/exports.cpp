/*
 * Builds the loader's counted objects for callers outside the library and reports the outcome as a
 * Result instead of an exception. Both entry points send their factory call through make_counted.
 * change_tardily picks the class from the numeric value of its `kind` pointer: 0 gives an image
 * reader, 1 an image downloader, 3 a document downloader.
 */
#include "loader/image_reader.h"
#include "loader/jobs/document_downloader.h"
#include "loader/jobs/image_downloader.h"
#include "loader/krbkalod.h"

#include <cstdint>
#include <new>

namespace krbkalod {

namespace {

// Makes one object with `make`, takes the first reference and reports the result.
template<typename Make>
void* make_counted(Make make, Result& result)
{
    try {
        auto* object = make();
        object->add_ref();
        result = kOk;
        return object;
    } catch (std::bad_alloc const&) {
        result = kOutOfMemory;
    } catch (...) {
        result = kError;
    }
    return nullptr;
}

} // namespace

Result ImageReader::create_instance(ImageReader*& out)
{
    Result result = kOk;
    out = static_cast<CImageReader*>(make_counted([] { return CImageReader::create(); }, result));
    return result;
}

void* change_tardily(char const* kind, Result* result)
{
    Result local = kOk;
    // A null `result` still gets a Result to write into, so none of the cases below has to test
    // for it.
    Result& answer = result ? *result : local;
    switch (reinterpret_cast<std::uintptr_t>(kind)) {
    case 0:
        // The object is cast to its concrete class and then to the interface, so the returned
        // void* points at that interface within the object.
        return static_cast<ImageReader*>(
            static_cast<CImageReader*>(make_counted([] { return CImageReader::create(); }, answer)));
    case 1:
        return static_cast<ImageDownloader*>(
            static_cast<CImageDownloader*>(make_counted([] { return CImageDownloader::create(); }, answer)));
    case 3:
        return static_cast<DocumentDownloader*>(static_cast<CImageDownloader2*>(
            make_counted([] { return CImageDownloader2::create(); }, answer)));
    // Any other value, 2 included, creates nothing.
    default:
        answer = kInvalidArgument;
        return nullptr;
    }
}

} // namespace krbkalod
