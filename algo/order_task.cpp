/*
 * Names the execution-timing codes and copies an earlier task's request into a new task; the copy
 * keeps its own default-constructed id and starts in state NEW with zeroed progress counters.
 */
#include "algo/order_task.hpp"

namespace brisq::algo {

std::string ExecTimingHelper::code_to_str(ExecTiming code) {
    switch (static_cast<std::int32_t>(code)) {
        case 0: return "simultaneous";
        case 1: return "consequent";
        default: return "";
    }
}

OrderTask::OrderTask() = default;

OrderTask::OrderTask(std::shared_ptr<OrderTask> source) : OrderTask() { clone(source); }

void OrderTask::clone(std::shared_ptr<OrderTask> const& source) {
    // A null source leaves the freshly constructed task as it is.
    if (!source) return;
    routine_id = source->routine_id;
    side = source->side;
    origin = source->origin;
    letter = source->letter;
    order_type = source->order_type;
    amount = source->amount;
    price = source->price;
    on_complete = source->on_complete;
}

}  // namespace brisq::algo
