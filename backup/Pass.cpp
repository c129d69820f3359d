#include "backup/Pass.h"

namespace merovel {

namespace {

const wchar_t kShared[] = L"Archivo Compartido.NO COPIADO!";
const wchar_t kNotCopied[] = L" NO COPIADO!";
const wchar_t kErrorTitle[] = L"Atención";

}  // namespace

void Pass::Refuse(const std::wstring& source, const std::wstring& reason) {
    ShowNotCopied(reason);
    totals_.NoteNotCopied(source, reason);
}

void Pass::ShowNotCopied(const std::wstring& reason) {
    view_.SetText(ProgressLabel::SpanDestino, reason + kNotCopied);
    view_.RepaintDestino();
}

void Pass::NoteUnfinished(const FailedCopy& copy) {
    std::wstring source = copy.source;
    if (!folder_.empty() && source.compare(0, folder_.size(), folder_) == 0) {
        source = shown_ + source.substr(folder_.size());
    }
    OnCopyPolicyFailure(copy.error, source);
}

bool Pass::FinishCopies(const std::wstring& source) {
    bool made = true;
    for (const FailedCopy& copy : host_.FinishCopies()) {
        if (copy.source == source) made = false;
        NoteUnfinished(copy);
    }
    return made;
}

bool Pass::RetryAfter(int number, const std::wstring& lost) {
    if (copyPolicy_) {
        OnCopyPolicyFailure(number, lost);
        return false;
    }
    const int answer = host_.ShowMessage(host_.ErrorText(number), kButtonsAbortRetryIgnore, kErrorTitle);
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
        view_.SetText(ProgressLabel::SpanDestino, kShared);
        view_.RepaintDestino();
    } else if (!lost.empty()) {
        // Any other failed copy must not look copied.
        ShowNotCopied(host_.ErrorText(number));
    }
    if (!lost.empty()) totals_.NoteNotCopied(lost, host_.ErrorText(number));
}

}  // namespace merovel
