// Material that behaves like what a delivery desk gets: a narrated chapter
// over room tone, an advertisement with a shout, a sound effect with a sharp
// attack, drums that fade.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integration/audio_fixtures.h"

namespace sonavel::testing {

// A narrated chapter: espeak-ng's speech (pauses between sentences) at
// about -29 dBFS RMS, starting after 1.5 s and ending 2 s before the file
// does, over a room tone of pink noise `room_tone_db` strong, as a mono
// recording at `rate`.
inline void make_chapter(const std::string& output, double room_tone_db, int rate = 44100) {
    const std::string speech = output + ".speech.wav";
    const auto spoken = run_program(
        {SONAVEL_ESPEAK, "-w", speech, "-s", "150",
         "Chapter one. It was a bright cold day in April, and the clocks were striking "
         "thirteen. Winston Smith, his chin nuzzled into his breast in an effort to escape the "
         "vile wind, slipped quickly through the glass doors of Victory Mansions. The hallway "
         "smelt of boiled cabbage and old rag mats."});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.standard_error;
    make_audio(
        {"-i", speech, "-f", "lavfi", "-i",
         "anoisesrc=color=pink:amplitude=1:r=" + std::to_string(rate) + ":d=40:seed=7",
         "-filter_complex",
         "[0]aresample=" + std::to_string(rate) +
             ",volume=-8dB,adelay=1500:all=1,apad=pad_dur=2[v];"
             "[1]highpass=f=80,volume=" +
             std::to_string(room_tone_db) + "dB[n];[v][n]amix=inputs=2:normalize=0:duration=first",
         "-ac", "1", "-c:a", "pcm_s16le"},
        output);
    std::filesystem::remove(speech);
}

// A 30 s advertisement: hard-compressed music (noise and kicks) at about
// -20 LUFS with a shout ("Sale ends today!") at 12 s whose short-term
// loudness stands some 8 LU over the whole.
inline void make_advertisement(const std::string& output) {
    const std::string shout = output + ".shout.wav";
    const auto spoken = run_program({SONAVEL_ESPEAK, "-w", shout, "-s", "170", "-a", "200",
                                     "Sale ends today! Everything must go!"});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.standard_error;
    make_audio(
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs='0.25*(2*random(0)-1)*(0.6+0.4*exp(-8*mod(t,0.5)))+0.6*exp(-25*mod(t,0.5))"
         "*sin(2*PI*60*t)':s=48000:d=30",
         "-i", shout, "-filter_complex",
         "[0]lowpass=f=9000,acompressor=threshold=-20dB:ratio=6:attack=5:release=80,volume=3dB[m];"
         "[1]aresample=48000,volume=6dB,adelay=12000:all=1,apad[s];"
         "[m][s]amix=inputs=2:normalize=0:duration=first,aformat=channel_layouts=stereo",
         "-c:a", "pcm_s24le"},
        output);
    std::filesystem::remove(shout);
}

// A sound effect: half a second of silence, then a hit with a sharp attack
// (a noise burst and a low thump) that dies away over three seconds.
// Its noise rolls off above 16 kHz, as a microphone's recording does.
inline void make_effect(const std::string& output) {
    const std::string hit =
        "if(lt(t,0.5),0,(0.5*(2*random(N)-1)+0.4*sin(2*PI*55*t))*exp(-3*(t-0.5)))";
    std::string left = hit, right = hit;
    left.replace(left.find('N'), 1, "0");
    right.replace(right.find('N'), 1, "1");
    make_audio({"-f", "lavfi", "-i", "aevalsrc=exprs='" + left + "|" + right + "':s=48000:d=4",
                "-af", "lowpass=f=16000:poles=2", "-c:a", "pcm_s24le"},
               output);
}

// A stereo interview at 48 kHz, 14 s: espeak-ng's speech after a second's
// pause over a room tone, with a 25 Hz rumble (a passing truck, a handled
// microphone) under all of it.
inline void make_interview(const std::string& output) {
    const std::string speech = output + ".speech.wav";
    const auto spoken = run_program(
        {SONAVEL_ESPEAK, "-w", speech, "-s", "150",
         "Thank you for having me. We started the project in a garage, with two old "
         "microphones and a borrowed mixer, and for the first year nobody listened at all."});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.standard_error;
    make_audio({"-i", speech, "-f", "lavfi", "-i",
                "anoisesrc=color=pink:amplitude=0.02:r=48000:d=14:seed=4", "-f", "lavfi", "-i",
                "sine=f=25:r=48000:d=14", "-filter_complex",
                "[0]aresample=48000,adelay=1000:all=1,apad[v];[2]volume=0.15[r];"
                "[v][1][r]amix=inputs=3:normalize=0:duration=shortest,"
                "aformat=channel_layouts=stereo",
                "-c:a", "pcm_s16le"},
               output);
    std::filesystem::remove(speech);
}

// Music: drums over a noise bed after a second of silence, fading out.
inline void make_music(const std::string& output) {
    const std::string channel =
        "if(lt(t,1),0,0.1*(2*random(0)-1)+0.8*exp(-30*mod(t,0.5))*sin(2*PI*90*t))*min(1,(12-t)/2)";
    make_signal(channel + "|" + channel, 44100, 12, "pcm_s16le", output);
}

}  // namespace sonavel::testing
