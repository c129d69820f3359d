#include "backup/Pass.h"

#include "backup/Texts.h"

namespace merovel {

void Pass::Refuse(const std::wstring& source, const std::wstring& reason) {
    ShowNotCopied(reason);
    totals_.NoteNotCopied(source, reason);
}

void Pass::ShowNotCopied(const std::wstring& reason) {
    view_.SetText(ProgressLabel::SpanDestino, texts::Fill(texts::kNotCopied, {reason}));
    view_.RepaintDestino();
}

void Pass::NoteUnfinished(const FailedCopy& copy) {
    std::wstring source = copy.source;
    if (!folder_.empty() && source.compare(0, folder_.size(), folder_) == 0) {
        source = shown_ + source.substr(folder_.size());
    }
    OnCopyPolicyFailure(copy.error, source);
}

bool Pass::RetryAfter(int number, const std::wstring& lost) {
    if (copyPolicy_) {
        OnCopyPolicyFailure(number, lost);
        return false;
    }
    const int answer =
        host_.ShowMessage(host_.ErrorText(number), kButtonsAbortRetryIgnore, std::wstring(texts::kErrorTitle));
    if (answer == kAnswerAbort) throw PassAborted();
    if (answer != kAnswerRetry) {
        // Ignored: the run must not end as if it were complete.
        if (!lost.empty()) totals_.NoteNotCopied(lost, host_.ErrorText(number));
        return false;
    }
    return true;
}

void Pass::OnCopyPolicyFailure(int number, const std::wstring& lost) {
    // Held by another program, or refused: the run says so as it always has;
    // the end notice tells the two apart.
    if (number == err::kPermissionDenied || number == err::kFileInUse) {
        view_.SetText(ProgressLabel::SpanDestino, texts::kShared);
        view_.RepaintDestino();
    } else if (!lost.empty()) {
        // Any other failed copy must not look copied.
        ShowNotCopied(host_.ErrorText(number));
    }
    if (!lost.empty()) totals_.NoteNotCopied(lost, host_.ErrorText(number));
}

}  // namespace merovel
