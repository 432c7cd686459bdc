#pragma once

// Set-up shared by the benchmarks that run two messengers through the local
// chat server: Alice's window in this process and Bob in a process of his own,
// each with the other as a contact and the conversation open.

#include "../tests/ui/composertestutil.h"
#include "../tests/ui/widgetsof.h"
#include "../tests/ui/messengerdriver.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace twomessengers {

template <typename Form> struct Setup {
    std::unique_ptr<ChatServerFixture> server;
    QPointer<Form> alice; // her poll timer stopped: the benchmark polls
    std::unique_ptr<messenger::Peer> bob;
};

// Starts the server with alice and the accounts named, Alice's window of class
// Form and Bob with the chat password between them. False, with the reason
// printed, when something could not be set up.
template <typename Form> bool start(Setup<Form> &s, const QByteArrayList &accounts, const QByteArray &chatpwd)
{
    defaultservicesettings();
    s.server = composer::startserver(accounts);
    if (!s.server->isrunning()) {
        std::fprintf(stderr, "the chat server did not start\n");
        return false;
    }
    QDir().mkpath(contacts::datafolder());
    writeall(contacts::datafolder() + QStringLiteral("/own.ini"),
             "OwnID=" + contacts::ownid +
                 "\r\nOwnEmail=alice@example.org\r\nOwnPWD=" + pwdtostored(contacts::ownpwd) + "\r\n");
    setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
    s.alice = new Form;
    s.alice->show();
    if (!loggedin) {
        std::fprintf(stderr, "alice is not logged in\n");
        return false;
    }
    widgetsof(*s.alice).Timer2->stop();
    s.bob =
        std::make_unique<messenger::Peer>("bob", composer::peerpwd, s.server->baseurl(), s.server->cafile());
    if (!s.bob->ready || !messenger::addcontact(s.alice, "Bob", "bob", chatpwd) ||
        s.bob->command("add Alice alice " + chatpwd) != "OK" || s.bob->command("select alice") != "OK") {
        std::fprintf(stderr, "the two messengers could not be set up\n");
        return false;
    }
    messenger::selectcontact(s.alice, "bob");
    return true;
}

// The whole main() of such a benchmark: the peer's part when this process is
// Bob, else the set-up, then measure with Alice's window and Bob, then the
// shut-down of both. measure's answer is the exit code.
template <typename Form>
int run(int argc, char **argv, const QByteArrayList &accounts, const QByteArray &chatpwd,
        const std::function<int(Form *alice, messenger::Peer &bob)> &measure)
{
    if (qEnvironmentVariableIsSet("VARNHOLM_PEER"))
        return messenger::runpeer(argc, argv);
    QTemporaryDir home;
    messenger::usehome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    messenger::holdaudio();
    Setup<Form> setup;
    if (!start(setup, accounts, chatpwd))
        return 1;
    const int code = measure(setup.alice, *setup.bob);
    setup.bob->quit();
    setmodalanswer({});
    delete setup.alice;
    return code;
}

} // namespace twomessengers
