#pragma once

#include <string>

#include "backup/ProgressView.h"
#include "backup/RunTotals.h"
#include "host/HostServices.h"

namespace merovel {

// Anular in the ask policy's box: the pass ends where it is.
struct PassAborted {};

// Runs the steps of one pass under its two error policies: the ask policy
// until the first copy is prepared, then the copy policy.
class Pass {
public:
    Pass(HostServices& host, ProgressView& view, RunTotals& totals)
        : host_(host), view_(view), totals_(totals) {}

    // Runs a step; returns false when it failed and was passed over. lost
    // names what is then left uncopied, for the end notice (empty: nothing).
    // Throws PassAborted when the user ends the pass.
    template <class Step>
    bool Run(Step&& step, const std::wstring& lost = std::wstring()) {
        for (;;) {
            try {
                step();
                return true;
            } catch (const HostError& e) {
                if (!RetryAfter(e.number(), lost)) return false;
            }
        }
    }

    // A copy the pass itself turns down.
    void Refuse(const std::wstring& source, const std::wstring& reason);
    // Shows that what is under way is not copied, and why.
    void ShowNotCopied(const std::wstring& reason);

    void SwitchToCopyPolicy() { copyPolicy_ = true; }

    // A copy that failed when the host finished it, after the pass had moved on.
    void NoteUnfinished(const FailedCopy& copy);

    // The host is given sources after folder as the file system spells it;
    // the user is shown them after shown.
    void SpellSources(const std::wstring& folder, const std::wstring& shown) {
        folder_ = folder;
        shown_ = shown;
    }

private:
    // A step failed: whether to run it again.
    bool RetryAfter(int number, const std::wstring& lost);
    void OnCopyPolicyFailure(int number, const std::wstring& lost);

    HostServices& host_;
    ProgressView& view_;
    RunTotals& totals_;
    bool copyPolicy_ = false;
    std::wstring folder_, shown_;
};

}  // namespace merovel
