Eq Setup Flat
Default
Rock
Pop
Classical
Jazz
Speech
Loudness
Bass boost
Treble boost
Dance
Vocal
Low cut
Small speakers
