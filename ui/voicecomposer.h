#pragma once

class TForm1;

// Voice messages in the composer: recording while the record button (Sound1)
// is held, with the clock in the wait window, the recording attached and sent
// at the release, and the play button (play1) for a voice attachment.
class VoiceComposer {
public:
    explicit VoiceComposer(TForm1 &form) : form_(form) {}

    void play1Click();
    void Sound1MouseDown();
    void Sound1MouseUp();
    void Timer3Timer(); // the recording clock

private:
    TForm1 &form_;
};
