#include <gtest/gtest.h>

#include "FakeHost.h"
#include "PassEnv.h"
#include "backup/RunControl.h"
#include "backup/Texts.h"

// Every copy is read back from the device before it counts: right after its
// flush (the host does it; a copy that reads back otherwise fails late), and
// at its ends at the end of the run (the pass does it), for a device that
// overwrites what it took earlier.
namespace merovel::test {
namespace {

using Names = std::vector<std::wstring>;

constexpr std::int64_t kToday = 133'000'000'001'234'567;
constexpr std::int64_t kHour = 3600LL * 10'000'000;

Names NamesNotCopied(const RunTotals& totals) {
    Names names;
    for (const NotCopied& file : totals.notCopied) names.push_back(file.name.substr(9) + L": " + file.reason);
    return names;
}

// The three ways a copy is not what was written, and a device that cannot
// be read back. Only what the device kept whole counts; a copy found
// damaged or unreadable at the end loses its source's time, so that the
// next run copies it again; the user is told once of a device that gives
// back other bytes, and a read that fails tells its own reason.
TEST(Verify, OnlyCopiesReadBackWholeCount) {
    const std::wstring differs = StandardErrorText(err::kCopyDiffers);
    const std::wstring io = StandardErrorText(err::kDeviceIo);
    enum class Fault { None, ReadBackDiffers, DamagedLater, Unreadable, ReadBackFails };
    const struct {
        const char* row;
        Fault fault;
        Names notCopied;
        bool warned;        // the device's box, and its sentence in the end notice
        bool oldCopyKept;   // b.txt's copy from yesterday
    } cases[] = {
        {"a device that keeps what it is given", Fault::None, {}, false, false},
        {"a copy that reads back otherwise", Fault::ReadBackDiffers, {L"b.txt: " + differs}, true, true},
        {"a copy damaged by later writes", Fault::DamagedLater, {L"b.txt: " + differs}, true, false},
        {"copies that cannot be read at the end", Fault::Unreadable,
         {L"a.txt: " + io, L"b.txt: " + io, L"c.txt: " + io}, false, false},
        {"a copy whose read back fails", Fault::ReadBackFails, {L"b.txt: " + io}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        PassEnv env;
        env.host.AddFile(L"C:\\DATOS\\a.txt", "aaaa", kToday);
        env.host.AddFile(L"C:\\DATOS\\b.txt", "bbbb nuevo", kToday);
        env.host.AddFile(L"C:\\DATOS\\c.txt", "cccc", kToday);
        env.host.AddFile(L"D:\\COPIAS\\b.txt", "bbbb de ayer", kToday - 24 * kHour);
        switch (c.fault) {
        case Fault::None: break;
        case Fault::ReadBackDiffers: env.host.FailWhenFinished(L"C:\\DATOS\\b.txt", err::kCopyDiffers); break;
        case Fault::ReadBackFails: env.host.FailWhenFinished(L"C:\\DATOS\\b.txt", err::kDeviceIo); break;
        case Fault::DamagedLater:
            // Written whole, then overwritten by what came after it.
            env.host.onFinishCopies = [&] {
                env.host.AddFile(L"D:\\COPIAS\\b.txt", std::string(10, '\0'), kToday);
            };
            break;
        case Fault::Unreadable: env.host.Fail(L"ReadBack", err::kDeviceIo); break;
        }

        env.RunPass();

        EXPECT_EQ(NamesNotCopied(env.totals), c.notCopied);
        EXPECT_EQ(env.totals.unverified, c.warned ? c.notCopied.size() : 0u);
        ASSERT_EQ(env.host.messages.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(env.host.messages[0].text, texts::kDeviceFails);
            EXPECT_EQ(env.host.messages[0].buttons, kButtonsOk | kIconExclamation);
        }
        // No copy that is not whole keeps its source's time.
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) {
            const std::wstring copy = std::wstring(L"D:\\COPIAS\\") + name;
            const std::wstring source = std::wstring(L"C:\\DATOS\\") + name;
            if (env.host.Time(copy) != env.host.Time(source)) continue;
            EXPECT_EQ(env.host.Content(copy), env.host.Content(source)) << name << " keeps its source's time";
        }
        if (c.oldCopyKept) {
            EXPECT_EQ(env.host.Content(L"D:\\COPIAS\\b.txt"), "bbbb de ayer");
        }
        // The next run copies again what this one could not verify, and
        // only that.
        env.host.ClearFailures();
        env.host.onFinishCopies = nullptr;
        const std::size_t before = env.host.CopiedSources().size();
        RunTotals next;
        procesa(env.host, env.view, next, L"C:\\DATOS\\", L"D:\\COPIAS\\");
        EXPECT_EQ(env.host.CopiedSources().size() - before, c.notCopied.size());
        EXPECT_EQ(next.failedCopies, 0u);
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) {
            EXPECT_EQ(env.host.Content(std::wstring(L"D:\\COPIAS\\") + name),
                      env.host.Content(std::wstring(L"C:\\DATOS\\") + name));
        }
    }
}

// A stick pulled out once its copies were read back right: the check at the
// end cannot read them, and takes nothing from them.
TEST(Verify, ADestinationGoneAtTheEndKeepsItsCopies) {
    PassEnv env;
    env.host.AddFile(L"C:\\DATOS\\a.txt", "aaaa", kToday);
    env.host.AddFile(L"C:\\DATOS\\b.txt", "bbbb", kToday);
    env.host.onFinishCopies = [&] { env.host.RemoveTree(L"D:\\COPIAS"); };
    env.RunPass();
    EXPECT_EQ(env.totals.failedCopies, 0u);
    EXPECT_EQ(env.host.CountCalls(L"SetModifiedTime"), 0);
    EXPECT_TRUE(env.host.messages.empty());
}

// The end notice says first what is wrong with the device, then names the
// files, as for any file not copied.
TEST(Verify, TheEndNoticeTellsOfTheDevice) {
    PassEnv env;
    FakeRunWindow window(env.host);
    env.host.AddFile(L"C:\\DATOS\\a.txt", "aaaa", kToday);
    env.host.AddFile(L"C:\\DATOS\\b.txt", "bbbb", kToday);
    env.host.FailWhenFinished(L"C:\\DATOS\\a.txt", err::kCopyDiffers);
    env.host.FailWhenFinished(L"C:\\DATOS\\b.txt", err::kCopyDiffers);
    window.fields[0] = L"C:\\DATOS\\";
    window.fields[1] = L"D:\\COPIAS\\";
    EXPECT_THROW(CmdIniciar_Click(window, env.host), ProcessEnded);
    EXPECT_EQ(env.host.exitCode, kExitIncomplete);
    ASSERT_EQ(env.host.messages.size(), 2u);
    EXPECT_EQ(env.host.messages[0].text, texts::kDeviceFails);
    const std::wstring differs = StandardErrorText(err::kCopyDiffers);
    EXPECT_EQ(env.host.messages[1].text,
              texts::Fill(texts::kDeviceFailedMany, {L"2"}) + L"\n\n" +
                  texts::Fill(texts::kNotCopiedMany, {L"2"}) + L"\n\nC:\\DATOS\\a.txt: " + differs +
                  L"\nC:\\DATOS\\b.txt: " + differs);
}

}  // namespace
}  // namespace merovel::test
