#pragma once

class TForm1;

// What the main window keeps between runs: the own account (own.ini) and the
// window's settings and options (the program's .ini).
class SavedSettings {
public:
    explicit SavedSettings(TForm1 &form) : form_(form) {}

    void loadowndata();
    void saveowndata();
    void readsettings();
    void writesettings();

private:
    TForm1 &form_;
};
