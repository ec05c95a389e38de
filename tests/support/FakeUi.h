// A stand-in for the person and the window system: it records what would be shown and asked,
// answers questions and number boxes as a case scripts them, and counts the rounds in which
// window messages would run.
#pragma once

#include "platform/UiServices.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

class TFakeUi : public TUiServices {
public:
  void ProcessMessages() override {
    ++Rounds;
    if (OnRound) OnRound(Rounds);
  }
  void ShowMessage(const std::string& text, TMessageKind kind) override {
    Messages.push_back(text);
    Kinds.push_back(kind);
  }
  bool Ask(const std::string& question, bool, TQuestionKind kind) override {
    Questions.push_back(question);
    QuestionKinds.push_back(kind);
    if (WhileAsked) WhileAsked();
    return Answer;
  }
  // Takes the next of `Numbers`; with none left the person cancels.
  bool AskNumber(const std::string& caption, int& value, std::optional<TScreenPoint> at) override {
    Captions.push_back(caption);
    Places.push_back(at);
    if (Numbers.empty()) return false;
    value = Numbers.front();
    Numbers.pop_front();
    return true;
  }
  void CopyToClipboard(const std::string& text) override { Clipboard = text; }

  std::vector<std::string> Messages;
  std::vector<TMessageKind> Kinds;
  std::vector<std::string> Questions;
  std::vector<TQuestionKind> QuestionKinds;
  bool Answer = true;
  // What happens elsewhere while the person thinks about the question.
  std::function<void()> WhileAsked;
  std::vector<std::string> Captions;
  std::vector<std::optional<TScreenPoint>> Places;
  std::deque<int> Numbers;
  std::string Clipboard;
  int Rounds = 0;
  // Called with the round's number each time window messages would run.
  std::function<void(int)> OnRound;
};

}  // namespace zv::test
