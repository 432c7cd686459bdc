#include "devicesignature.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

class Signature {
public:
    // The names in a folder that start with prefix: devices and server
    // sockets come and go there.
    void names(const QByteArray &folder, const char *prefix)
    {
        QByteArrayList found;
        if (DIR *dir = opendir(folder.constData())) {
            const size_t length = std::strlen(prefix);
            while (const dirent *entry = readdir(dir))
                if (std::strncmp(entry->d_name, prefix, length) == 0 &&
                    std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    found.append(entry->d_name);
            closedir(dir);
        }
        std::sort(found.begin(), found.end());
        hash_.addData(folder + ':' + found.join('/') + '\n');
    }

    // A file's identity and last change; a replaced or edited file differs.
    void file(const QByteArray &path)
    {
        struct stat info {};
        QByteArray line = path + ':';
        if (!path.isEmpty() && ::stat(path.constData(), &info) == 0)
            line += QByteArray::number(quint64(info.st_dev)) + ',' +
                    QByteArray::number(quint64(info.st_ino)) + ',' +
                    QByteArray::number(qint64(info.st_size)) + ',' +
                    QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
                    QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ',' +
                    QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.' +
                    QByteArray::number(qint64(info.st_ctim.tv_nsec));
        hash_.addData(line + '\n');
    }

    // A folder of configuration pieces: which there are and each one's state.
    void files(const QByteArray &folder)
    {
        file(folder);
        if (DIR *dir = opendir(folder.constData())) {
            QByteArrayList found;
            while (const dirent *entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    found.append(entry->d_name);
            closedir(dir);
            std::sort(found.begin(), found.end());
            for (const QByteArray &name : found)
                file(folder + '/' + name);
        }
    }

    QByteArray result() const { return hash_.result(); }

private:
    QCryptographicHash hash_{QCryptographicHash::Sha1};
};

} // namespace

QByteArray sounddevicesignature()
{
    Signature s;
    // ALSA cards, and OSS devices.
    s.names("/dev/snd", "");
    s.names("/dev", "dsp");

    // ALSA's configuration.
    const QByteArray configpath = qgetenv("ALSA_CONFIG_PATH");
    for (const QByteArray &path :
         configpath.isEmpty() ? QByteArrayList{"/usr/share/alsa/alsa.conf"} : configpath.split(':'))
        s.file(path);
    s.files("/usr/share/alsa/alsa.conf.d");
    s.files("/etc/alsa/conf.d");
    s.file("/etc/asound.conf");
    const QByteArray home = qgetenv("HOME");
    const QByteArray confighome =
        qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") ? home + "/.config" : qgetenv("XDG_CONFIG_HOME");
    s.file(home + "/.asoundrc");
    s.file(confighome + "/alsa/asoundrc");

    // The PulseAudio or PipeWire server: its socket is made anew when it starts.
    QByteArray pulse = qgetenv("PULSE_SERVER");
    if (pulse.startsWith("unix:"))
        pulse = pulse.mid(5);
    if (pulse.isEmpty())
        pulse = qgetenv("XDG_RUNTIME_DIR") + "/pulse/native";
    s.file(pulse);

    // JACK servers keep their sockets here.
    s.names("/dev/shm", "jack");
    return s.result();
}
