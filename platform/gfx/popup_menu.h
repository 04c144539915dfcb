#pragma once
// A popup menu: items with text and flags, submenus owned by their items,
// and the index of the item chosen, which the platform writes into the menu
// (or submenu) the choice was made in before the owning control hears of it.
// Interface code rebuilds a menu every time it opens it (Clear, then add).

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace iplug::igraphics {

class IPopupMenu {
public:
    class Item {
    public:
        enum Flags : int {
            kNoFlags = 0,
            kDisabled = 1 << 0,   // shown greyed; cannot be chosen
            kChecked = 1 << 1,    // shown with a check mark
            kSeparator = 1 << 2,  // a line; no text, cannot be chosen
        };

        Item(std::string text, int flags = kNoFlags) : text_(std::move(text)), flags_(flags) {}
        Item(std::string text, std::unique_ptr<IPopupMenu> submenu)
            : text_(std::move(text)), submenu_(std::move(submenu)) {}

        const std::string& GetText() const { return text_; }
        int GetFlags() const { return flags_; }
        bool GetEnabled() const { return !(flags_ & (kDisabled | kSeparator)); }
        bool GetChecked() const { return flags_ & kChecked; }
        bool GetIsSeparator() const { return flags_ & kSeparator; }
        void SetEnabled(bool on) { flags_ = on ? flags_ & ~kDisabled : flags_ | kDisabled; }
        void SetChecked(bool on) { flags_ = on ? flags_ | kChecked : flags_ & ~kChecked; }
        // Null for a plain item.
        IPopupMenu* GetSubmenu() const { return submenu_.get(); }

    private:
        std::string text_;
        int flags_ = kNoFlags;
        std::unique_ptr<IPopupMenu> submenu_;
    };

    explicit IPopupMenu(std::string title = {}) : title_(std::move(title)) {}
    IPopupMenu(const IPopupMenu&) = delete;
    IPopupMenu& operator=(const IPopupMenu&) = delete;

    // Each adder returns the new item, which stays valid until Clear.
    Item* AddItem(std::string text, int flags = Item::kNoFlags) {
        return items_.emplace_back(std::make_unique<Item>(std::move(text), flags)).get();
    }
    // The item opens `submenu`, which the item owns; compare submenus by address.
    Item* AddItem(std::string text, std::unique_ptr<IPopupMenu> submenu) {
        return items_.emplace_back(std::make_unique<Item>(std::move(text), std::move(submenu))).get();
    }
    Item* AddSeparator() { return AddItem({}, Item::kSeparator); }
    // Removes every item (and so every submenu) and forgets the choice.
    void Clear() {
        items_.clear();
        chosen_ = -1;
    }

    const std::string& GetTitle() const { return title_; }
    int NItems() const { return static_cast<int>(items_.size()); }
    // Null outside 0..NItems()-1.
    Item* GetItem(int index) const {
        return index >= 0 && index < NItems() ? items_[static_cast<size_t>(index)].get() : nullptr;
    }
    // -1 until a choice was made in this menu (and after a dismissal).
    int GetChosenItemIdx() const { return chosen_; }
    void SetChosenItemIdx(int index) { chosen_ = index; }
    Item* GetChosenItem() const { return GetItem(chosen_); }

private:
    std::string title_;
    std::vector<std::unique_ptr<Item>> items_;
    int chosen_ = -1;
};

}  // namespace iplug::igraphics
