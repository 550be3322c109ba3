// The main window's choice of a delivery specification: the list of the
// built-in and the user's specifications and Custom, the type, target and
// ceiling they set or the user types, and the line of their other limits.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

#include "audio/loudness_meter.h"
#include "batch/spec_texts.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"

namespace sonavel::gui {

namespace {

using audio::NormalizationType;

// A window's first Custom aim, as its loudness presets had it: the music
// streaming services' -14 LUFS under -1 dBTP.
constexpr double WINDOW_TARGET_LUFS = -14.0;
constexpr double WINDOW_CEILING_DBTP = -1.0;

double window_default_target(NormalizationType type) {
    return type == NormalizationType::loudness ? WINDOW_TARGET_LUFS : audio::default_target(type);
}

// An entry's number reads back as the value a batch aims at.
QString entry_text(double value) { return qt(core::format_real(value)); }

}  // namespace

std::pair<double, double> target_range(NormalizationType type) {
    if (type == NormalizationType::peak)
        return {constants::TRUE_PEAK_MIN, constants::TRUE_PEAK_MAX};
    return {constants::LUFS_TARGET_MIN, constants::LUFS_TARGET_MAX};
}

std::string spec_limits_text(const audio::DeliverySpec& spec) {
    if (spec.custom()) return i18n::get_text("spec_limits_custom");
    const auto parts = batch::spec_limit_parts(spec);
    if (parts.empty()) return i18n::get_text("spec_limits_none");
    std::string line;
    for (const auto& part : parts) line += (line.empty() ? "" : " \u00B7 ") + part;
    // The parts are written to stand mid-sentence; the line starts as one,
    // and wraps between its figures, never inside one.
    QString shown = qt(line);
    shown[0] = shown[0].toUpper();
    static const QRegularExpression figure_and_unit(
        QStringLiteral("(\\d) (LUFS|LU|dBFS|dBTP|dB|Hz|kbit/s)"));
    shown.replace(figure_and_unit, QStringLiteral("\\1\u00A0\\2"));
    return utf8(shown);
}

const audio::DeliverySpec* SonavelApp::named_spec() const {
    const std::string name = utf8(spec_combobox->currentData().toString());
    for (const auto& spec : specs)
        if (spec.name == name) return &spec;
    return nullptr;
}

NormalizationType SonavelApp::chosen_type() const {
    return audio::type_from_name(utf8(type_combobox->currentData().toString()))
        .value_or(NormalizationType::loudness);
}

void SonavelApp::fill_spec_list() {
    const bool first = spec_combobox->count() == 0;
    // The settings hold the name in lower case; a user's may have capitals.
    const QString chosen =
        first ? qt(core::app_config().delivery_spec) : spec_combobox->currentData().toString();
    const QSignalBlocker quiet(spec_combobox);
    spec_combobox->clear();
    for (const auto& spec : specs)
        spec_combobox->addItem(qt(batch::spec_title(spec)), qt(spec.name));
    spec_combobox->addItem(qt(batch::spec_title(audio::DeliverySpec{})),
                           qt(audio::CUSTOM_SPEC_NAME));
    int at = spec_combobox->count() - 1;
    for (int i = 0; i < spec_combobox->count(); ++i)
        if (spec_combobox->itemData(i).toString().compare(chosen, Qt::CaseInsensitive) == 0) at = i;
    spec_combobox->setCurrentIndex(at);
    if (first) {
        const auto type = audio::type_from_name(core::app_config().normalization_type)
                              .value_or(NormalizationType::loudness);
        type_combobox->setCurrentIndex(static_cast<int>(type));
        target_entry_var.set(entry_text(window_default_target(type)));
        ceiling_entry_var.set(entry_text(WINDOW_CEILING_DBTP));
        apply_spec_output();
    }
    update_entry_states();
}

void SonavelApp::store_spec_choice() {
    core::Config& config = core::app_config();
    const audio::DeliverySpec* spec = named_spec();
    const std::string name = spec ? spec->name : std::string(audio::CUSTOM_SPEC_NAME);
    const std::string type(audio::type_name(spec ? spec->type : chosen_type()));
    if (config.delivery_spec == name && config.normalization_type == type) return;
    config.delivery_spec = name;
    config.normalization_type = type;
    // As with album gain: the choice holds for this session even where the
    // file cannot be written.
    (void)config.save_options();
}

void SonavelApp::apply_spec_output() {
    const audio::DeliverySpec* spec = named_spec();
    if (!spec || spec->output_format.empty()) return;
    output_format_var.set(qt(spec->output_format));
    if (spec->bitrate_kbps) bitrate_combobox->setEditText(QString::number(*spec->bitrate_kbps));
    update_output_format_info();
}

void SonavelApp::choose_spec() {
    apply_spec_output();
    store_bitrate();
    update_entry_states();
    store_spec_choice();
    fit_table_columns();
}

void SonavelApp::switch_to_custom(bool type_changed) {
    const bool was_custom = named_spec() == nullptr;
    if (was_custom && !type_changed) return;
    spec_combobox->setCurrentIndex(spec_combobox->count() - 1);
    // A target of one type reads as nonsense in another's terms.
    if (type_changed) target_entry_var.set(entry_text(window_default_target(chosen_type())));
    update_entry_states();
    store_spec_choice();
}

std::optional<audio::DeliverySpec> SonavelApp::chosen_spec() const {
    if (const audio::DeliverySpec* spec = named_spec()) return *spec;
    const NormalizationType type = chosen_type();
    const auto in_range = [](const std::optional<double>& value, NormalizationType range_of) {
        const auto [lower, upper] = target_range(range_of);
        return value && lower <= *value && *value <= upper;
    };
    const auto target = core::parse_decimal(utf8(target_entry_var.get()));
    auto ceiling = core::parse_decimal(utf8(ceiling_entry_var.get()));
    // A peak's target is its ceiling.
    if (type == NormalizationType::peak) ceiling = target;
    if (!in_range(target, type) || !in_range(ceiling, NormalizationType::peak)) return std::nullopt;
    audio::DeliverySpec spec =
        audio::custom_spec(*target, *ceiling, core::app_config().custom_tolerance_lu);
    spec.type = type;
    return spec;
}

void SonavelApp::update_entry_states() {
    const audio::DeliverySpec* spec = named_spec();
    if (spec) {
        type_combobox->setCurrentIndex(static_cast<int>(spec->type));
        target_entry_var.set(entry_text(spec->target));
        ceiling_entry_var.set(entry_text(spec->ceiling));
    }
    audio::DeliverySpec shown = spec ? *spec : audio::DeliverySpec{};
    shown.type = chosen_type();
    const bool enabled = type_combobox->isEnabled();
    const bool peak = shown.type == NormalizationType::peak;
    for (QWidget* control :
         std::initializer_list<QWidget*>{target_entry, target_label, target_unit_label})
        control->setEnabled(enabled);
    // A peak's target is its ceiling, so the ceiling has nothing to add.
    for (QWidget* control :
         std::initializer_list<QWidget*>{ceiling_entry, ceiling_label, ceiling_unit_label})
        control->setEnabled(enabled && !peak);
    target_unit_label->setText(qt(audio::target_unit(shown)));
    ceiling_unit_label->setText(qt(audio::ceiling_unit(shown)));
    restyle_entry(target_entry, false);
    restyle_entry(ceiling_entry, false);
    spec_limits_label->setText(qt(spec_limits_text(shown)));
}

}  // namespace sonavel::gui
