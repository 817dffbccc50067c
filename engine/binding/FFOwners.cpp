#include "FFOwners.h"

#include <cstring>

namespace {

// A zero-padded copy the library may read past the end of (its padding
// rule for side data), released by the context's owner.
template <class T> T* PaddedCopy(const T* AData, size_t ABytes, size_t APadding)
{
    auto* copy = static_cast<T*>(ff::av_mallocz(ABytes + APadding));
    if (!copy)
        throw FFmpegException("av_mallocz fail");
    if (ABytes)
        std::memcpy(copy, AData, ABytes);
    return copy;
}

} // namespace

int TCodecSlot::Open(const AVCodec* ACodec)
{
    const int ret = ff::avcodec_open2(FContext, ACodec, nullptr);
    FOpened = ret >= 0;
    return ret;
}

void TCodecSlot::Close()
{
    if (!FContext)
        return;
    // The statistics of a second pass belong to the encoder's user.
    ff::av_freep(&FContext->stats_in);
    if (FOpened)
        ff::avcodec_close(FContext);
    FOpened = false;
}

void TCodecSlot::Release()
{
    if (!FContext)
        return;
    Close();
    // Frees extradata, the subtitle header, the matrices and the rate
    // control overrides with the context.
    ff::avcodec_free_context(&FContext);
}

void TCodecSlot::SetStatsIn(const std::string& AText)
{
    char* copy = PaddedCopy(AText.c_str(), AText.size() + 1, 0);
    ff::av_freep(&FContext->stats_in);
    FContext->stats_in = copy;
}

void TCodecSlot::SetExtradata(const uint8_t* AData, int ASize)
{
    uint8_t* copy = ASize > 0 ? PaddedCopy(AData, size_t(ASize), AV_INPUT_BUFFER_PADDING_SIZE) : nullptr;
    ff::av_freep(&FContext->extradata);
    FContext->extradata = copy;
    FContext->extradata_size = copy ? ASize : 0;
}

void TCodecSlot::SetSubtitleHeader(const uint8_t* AData, int ASize)
{
    // The header is text; the library expects it zero-terminated.
    uint8_t* copy = ASize > 0 ? PaddedCopy(AData, size_t(ASize), 1) : nullptr;
    ff::av_freep(&FContext->subtitle_header);
    FContext->subtitle_header = copy;
    FContext->subtitle_header_size = copy ? ASize : 0;
}

void TCodecSlot::SetRcOverride(const std::vector<RcOverride>& AGroups)
{
    RcOverride* copy = AGroups.empty() ? nullptr : PaddedCopy(AGroups.data(), AGroups.size() * sizeof(RcOverride), 0);
    ff::av_freep(&FContext->rc_override);
    FContext->rc_override = copy;
    FContext->rc_override_count = static_cast<int>(AGroups.size());
}

void TCodecSlot::SetIntraMatrix(const std::array<uint16_t, 64>& AMatrix)
{
    uint16_t* copy = PaddedCopy(AMatrix.data(), sizeof AMatrix, 0);
    ff::av_freep(&FContext->intra_matrix);
    FContext->intra_matrix = copy;
}

void TCodecSlot::SetInterMatrix(const std::array<uint16_t, 64>& AMatrix)
{
    uint16_t* copy = PaddedCopy(AMatrix.data(), sizeof AMatrix, 0);
    ff::av_freep(&FContext->inter_matrix);
    FContext->inter_matrix = copy;
}
