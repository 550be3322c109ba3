// Where the outputs of a batch go and what they are called, decided for
// every file before anything runs, by the same rules in every front end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel::batch {

// Beside each input (no folder), or below a folder of the user's choice,
// where each output keeps the path of its input below the folder that input
// was listed from.
struct OutputPlace {
    std::string folder;       // "": beside each input
    bool keep_names = false;  // below a folder only: "01.flac", not "01-Normalized.flac"
};

// The output of `input` in `output_format_name`. `root` is the folder the
// input was listed from (a dropped, picked or named folder that was walked),
// "" for a file listed on its own, which goes straight into the folder.
std::string output_path_for(std::string_view input, std::string_view root,
                            std::string_view output_format_name, const OutputPlace& place);

// Whether `path` names `folder` itself or lies below it (by their texts, as
// the same-file rule compares paths).
bool lies_in(std::string_view path, std::string_view folder);

// Why the outputs of a batch cannot be written as planned. The files it
// names: `first` and `second` both write `path`; or `first`'s output `path`
// would be written over the input `second`; or the input `first` lies in the
// output folder `path` (an output of an earlier run taken for an input).
struct Refusal {
    enum class Kind { same_output, over_input, input_in_output_folder };
    Kind kind = Kind::same_output;
    std::string first;
    std::string second;
    std::string path;
};

// The same-file rule over one batch: inputs[i] is written to outputs[i]; an
// output over an input counts only where existing outputs are replaced.
std::optional<Refusal> refusal_of(const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs, bool replaces_outputs,
                                  const OutputPlace& place);

// The refusal as sonavel-cli says it.
std::string refusal_text(const Refusal& refusal);

// Makes the output folder when it is missing and checks that it can be
// written: the text that refuses the batch, naming the folder, or nothing.
std::optional<std::string> prepare_output_folder(const OutputPlace& place);

}  // namespace sonavel::batch
