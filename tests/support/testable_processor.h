// FFMpegProcessor with its runner and stream query opened to the tests.
#pragma once

#include "audio/ffmpeg_processor.h"

namespace sonavel::testing {

class TestableProcessor : public audio::FFMpegProcessor {
  public:
    using FFMpegProcessor::_find_sound_start;
    using FFMpegProcessor::_get_audio_info;
    using FFMpegProcessor::_meter;
    using FFMpegProcessor::_run_process;
    using FFMpegProcessor::FFMpegProcessor;
};

}  // namespace sonavel::testing
