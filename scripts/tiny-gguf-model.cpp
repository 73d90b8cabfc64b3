// Writes a tiny model in the llama architecture with random weights: the real llama-server loads
// it in well under a second and answers with junk text, which is all the tests need of a model.
// The vocabulary comes from one of llama.cpp's vocabulary-only files.
//
// Junk made of byte tokens is not UTF-8, and the server refuses to pass such output on. So one
// dimension of the residual stream is held at 1 (set in every embedding, written by no layer), and
// the output weights read it as a large bias for the ordinary tokens and against all others
// (bytes, control tokens, the end of text).
//   tiny-gguf-model VOCAB.gguf OUT.gguf [endless]
// An endless model never ends a reply before its token limit: a test that must catch the server
// while it answers uses it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace {

constexpr int kEmbd = 64;
constexpr int kHeads = 4;
constexpr int kLayers = 2;
constexpr int kFeedForward = 128;
// Found by trial: replies of some tens of tokens on average, now and then a few hundred.
constexpr float kEosWeight = 1.015f;

// Enough for the role and the text of each message, and the opening of the answer.
constexpr const char* kChatTemplate =
    "{% for message in messages %}{{ message['role'] }}: {{ message['content'] }}\n{% endfor %}"
    "{% if add_generation_prompt %}assistant: {% endif %}";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "endless") == 0)) {
        std::fprintf(stderr, "usage: %s VOCAB.gguf OUT.gguf [endless]\n", argv[0]);
        return 2;
    }
    const bool endless = argc == 4;
    gguf_init_params vocab_params{/*no_alloc=*/true, /*ctx=*/nullptr};
    gguf_context* vocab = gguf_init_from_file(argv[1], vocab_params);
    if (vocab == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int64_t tokens_key = gguf_find_key(vocab, "tokenizer.ggml.tokens");
    if (tokens_key < 0) {
        std::fprintf(stderr, "%s has no tokenizer.ggml.tokens\n", argv[1]);
        return 1;
    }
    const int64_t vocab_size = static_cast<int64_t>(gguf_get_arr_n(vocab, tokens_key));
    const int64_t types_key = gguf_find_key(vocab, "tokenizer.ggml.token_type");
    std::vector<int32_t> token_types(static_cast<size_t>(vocab_size), 1);
    if (types_key >= 0 && gguf_get_arr_type(vocab, types_key) == GGUF_TYPE_INT32 &&
        static_cast<int64_t>(gguf_get_arr_n(vocab, types_key)) == vocab_size) {
        const auto* types = static_cast<const int32_t*>(gguf_get_arr_data(vocab, types_key));
        token_types.assign(types, types + vocab_size);
    }

    gguf_context* out = gguf_init_empty();
    // Only the tokenizer is taken over; the model's own keys follow.
    for (int64_t i = 0; i < gguf_get_n_kv(vocab); ++i) {
        if (std::strncmp(gguf_get_key(vocab, i), "tokenizer.", 10) != 0) {
            gguf_remove_key(vocab, gguf_get_key(vocab, i));
            --i;
        }
    }
    gguf_set_kv(out, vocab);
    gguf_set_val_str(out, "general.architecture", "llama");
    gguf_set_val_str(out, "general.name", "tiny random");
    gguf_set_val_u32(out, "general.file_type", 0);
    gguf_set_val_u32(out, "llama.context_length", 8192);
    gguf_set_val_u32(out, "llama.embedding_length", kEmbd);
    gguf_set_val_u32(out, "llama.block_count", kLayers);
    gguf_set_val_u32(out, "llama.feed_forward_length", kFeedForward);
    gguf_set_val_u32(out, "llama.attention.head_count", kHeads);
    gguf_set_val_u32(out, "llama.attention.head_count_kv", kHeads);
    gguf_set_val_u32(out, "llama.rope.dimension_count", kEmbd / kHeads);
    gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_str(out, "tokenizer.chat_template", kChatTemplate);

    const size_t weights =
        static_cast<size_t>(vocab_size) * kEmbd * 2 +
        static_cast<size_t>(kLayers) * (4 * kEmbd * kEmbd + 3 * kEmbd * kFeedForward + 2 * kEmbd) +
        kEmbd;
    ggml_init_params params{weights * sizeof(float) + 64 * ggml_tensor_overhead(), nullptr, false};
    ggml_context* ctx = ggml_init(params);
    std::mt19937 random(20240601);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    // A 2-D tensor's element (i, j) is data[j * ne0 + i]: ne0 is the input dimension.
    auto add = [&](const std::string& name, int64_t ne0, int64_t ne1, bool ones) {
        ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0)
                                  : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        for (int64_t i = 0; i < ggml_nelements(t); ++i) {
            data[i] = ones ? 1.0f : normal(random);
        }
        gguf_add_tensor(out, t);
        return data;
    };
    float* embd = add("token_embd.weight", kEmbd, vocab_size, false);
    add("output_norm.weight", kEmbd, 0, true);
    float* output = add("output.weight", kEmbd, vocab_size, false);
    constexpr int32_t kNormalToken = 1;
    for (int64_t t = 0; t < vocab_size; ++t) {
        embd[t * kEmbd] = 1.0f;
        output[t * kEmbd] = token_types[static_cast<size_t>(t)] == kNormalToken ? 1.0f : -1.0f;
    }
    // The end of text a little above the ordinary tokens, so that replies end after some tens of
    // tokens: a loaded machine runs each token slowly.
    const int64_t eos_key = gguf_find_key(vocab, "tokenizer.ggml.eos_token_id");
    if (eos_key >= 0 && !endless) {
        const int64_t eos = gguf_get_val_u32(vocab, eos_key);
        if (eos < vocab_size)
            output[eos * kEmbd] = kEosWeight;
    }
    // No layer writes the held dimension: output row 0 of each projection into the stream is 0.
    auto clear_row0 = [](float* data, int64_t ne0) {
        for (int64_t i = 0; i < ne0; ++i)
            data[i] = 0.0f;
    };
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string blk = "blk." + std::to_string(layer) + ".";
        add(blk + "attn_norm.weight", kEmbd, 0, true);
        add(blk + "attn_q.weight", kEmbd, kEmbd, false);
        add(blk + "attn_k.weight", kEmbd, kEmbd, false);
        add(blk + "attn_v.weight", kEmbd, kEmbd, false);
        clear_row0(add(blk + "attn_output.weight", kEmbd, kEmbd, false), kEmbd);
        add(blk + "ffn_norm.weight", kEmbd, 0, true);
        add(blk + "ffn_gate.weight", kEmbd, kFeedForward, false);
        clear_row0(add(blk + "ffn_down.weight", kFeedForward, kEmbd, false), kFeedForward);
        add(blk + "ffn_up.weight", kEmbd, kFeedForward, false);
    }
    const bool written = gguf_write_to_file(out, argv[2], false);
    gguf_free(out);
    gguf_free(vocab);
    ggml_free(ctx);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
