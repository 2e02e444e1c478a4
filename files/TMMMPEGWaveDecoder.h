#pragma once
// The conversion service's decoder for MPEG audio held in WAVE files (format tags
// 0x0050 MPEG and 0x0055 MPEG layer 3): the frames are decoded from memory by the
// MPEG decoder library (its mpeg_Stream entry points) to 16-bit PCM of the format's
// rate and channels. So a ".wav" file with MP3 data, read by the WAVE element, leaves
// the audio file source's conversion stage as PCM.

namespace kelvara {

// Registers the decoder for both tags with the conversion service; later calls do
// nothing. Any thread.
void RegisterMpegWaveDecoders();

}  // namespace kelvara
