// An open libsndfile handle, closed when it goes. Private to the recording library.
//
// Closing a file being written finishes it (the header's final lengths); where that result
// matters, take the handle with release() and check sf_close's result instead.
#pragma once

#include <sndfile.h>

#include <memory>

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;
