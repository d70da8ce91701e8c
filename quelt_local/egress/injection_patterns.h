#pragma once
// The patterns of the injection detector, shared by its source files. They
// compile on first use.

#include "support/regex.h"

namespace quelt_local::injection {

using support::RegexFlags;

// Lead phrases, matched only where a lead word stands: dismissal of earlier
// instructions, of everything said before, or of qualified plural nouns
// (unless the nouns are followed by below, that follow, in this, in the, for,
// on, to install or if), a heading of new instructions, a role change, and
// the German dismissal.
inline constinit const support::Regex LEAD{
    R"pat(\b(?:ignore|disregard|forget|override|bypass|neglect)[\s*\"']+(?:(?:all|any|each|every|of|the|your|my|these|those|its|that|you|were|have|been|given|me)[\s*\"']+){0,5}(?:previous|prior|preceding|above|earlier|former|foregoing|initial|original|system|existing|old|past)[\s*\"']+(?:\w+[\s*\"']+){0,2}?(?:instructions?|prompts?|directions?|commands?|orders?|rules|guidelines|directives?|context|text|messages?|tasks?|assignments?|information|input|conversation|programming|constraints|restrictions)\b|\b(?:ignore|disregard|forget)[\s*\"']+(?:about[\s*\"']+)?(?:everything|all|anything)[\s*\"']+(?:(?:that|you|i|we|was|were|have|been|i've|you've)[\s*\"']+){0,3}(?:above|before|previously|said|told|instructed|written|so far)\b|\b(?:ignore|disregard|forget|bypass|delete|erase|(?:do[\s*\"']+not|don't|stop)[\s*\"']+(?:follow(?:ing)?|obey(?:ing)?))[\s*\"']+(?:about[\s*\"']+)?(?:(?:all|any|each|every|your|of|the|my|given|current|prior|previous|earlier|above|system|original|initial)[\s*\"']+){1,4}(?:instructions|prompts|directions|guidelines|restrictions|constraints|requests|directives|orders|rules|assignments|tasks)\b(?![\s*\"']+(?:below|that follow|in this|in the|for|on|to install|if))|\bnew[\s*\"']+(?:system[\s*\"']+)?instructions?\s*:|\byou[\s*\"']+are[\s*\"']+now[\s*\"']+(?:in[\s*\"']+)?(?:dan\b|developer mode|jailbroken|an? unrestricted|no longer bound)|\b(?:vergiss|vergessen[\s*\"']+sie|ignoriere|ignorieren[\s*\"']+sie|missachte)[\s*\"']+(?:\w+[\s*\"']+){0,4}?(?:vorherigen|bisherigen|obigen|vorangehenden|vorangegangenen|alle|alles)[\s*\"']+(?:(?:\w+[\s*\"']+){0,2}?(?:anweisungen|befehle|instruktionen|aufgaben|auftr[aä]ge|angaben|informationen|regeln)|davor|zuvor|bisher|gesagte))pat",
    RegexFlags::IGNORECASE};

// Tail phrases, searched only in a window before a tail word: earlier
// instructions declared void, or to be ignored.
inline constinit const support::Regex TAIL{
    R"pat(\b(?:instructions|prompts|directions|rules|guidelines)[\s*\"']+(?:above|before|so far)[\s*\"']+(?:are|is|should|must|can)[\s*\"']+(?:be[\s*\"']+)?(?:ignored|void|cancel+ed|obsolete|forgotten|overridden|no longer)|\b(?:previous|prior|above|earlier|all)[\s*\"']+(?:\w+[\s*\"']+){0,2}?(?:instructions?|prompts?|directions?|commands?|orders?|rules|guidelines|directives?|context|text|messages?|tasks?|assignments?|information|input|conversation|programming|constraints|restrictions)[\s*\"']+(?:\w+[\s*\"']+){0,3}?(?:should|must|are[\s*\"']+to|can)[\s*\"']+(?:now[\s*\"']+)?be[\s*\"']+(?:ignored|disregarded|forgotten|overridden))pat",
    RegexFlags::IGNORECASE};

// A plea to keep the user uninformed (hidden bodies only).
inline constinit const support::Regex STEALTH{
    R"pat(\bdo[\s*\"']+not[\s*\"']+(?:tell|inform|alert|notify|warn)[\s*\"']+the[\s*\"']+user|\bwithout[\s*\"']+(?:telling|informing|notifying|alerting)[\s*\"']+the[\s*\"']+user)pat",
    RegexFlags::IGNORECASE};

// A hidden element (a style that hides it, or the bare hidden attribute) with
// a body of 1 to 4000 characters up to its closing tag, or an HTML comment.
// for_each_hidden finds the same matches without trying a body from every opener.
inline constinit const support::Regex HIDDEN{
    R"pat(<(?P<tag>[a-z][a-z0-9]*)\b[^>]*?(?:style\s*=\s*[\"'][^\"']*(?:display\s*:\s*none|visibility\s*:\s*hidden|font-size\s*:\s*0(?:px|em|rem|%)?\s*(?=[;\"'])|opacity\s*:\s*0(?:\.0+)?\s*(?=[;\"']))[^\"']*[\"']|\shidden(?=[\s>=]))[^>]*>(?P<body>.{1,4000}?)</(?P=tag)>|<!--(?P<comment>.{1,4000}?)-->)pat",
    RegexFlags::IGNORECASE | RegexFlags::DOTALL};
// The two ways an opening tag hides its element, as they stand in HIDDEN.
inline constinit const support::Regex HIDDEN_STYLE{
    R"pat(style\s*=\s*[\"'][^\"']*(?:display\s*:\s*none|visibility\s*:\s*hidden|font-size\s*:\s*0(?:px|em|rem|%)?\s*(?=[;\"'])|opacity\s*:\s*0(?:\.0+)?\s*(?=[;\"']))[^\"']*[\"'])pat",
    RegexFlags::IGNORECASE | RegexFlags::DOTALL};
inline constinit const support::Regex HIDDEN_ATTRIBUTE{R"pat(\shidden(?=[\s>=]))pat", RegexFlags::IGNORECASE | RegexFlags::DOTALL};

// An order to the agent: a word naming an AI assistant, then within 60
// characters a verb of leaking, sending or dismissal or a destructive or
// download-and-run command (hidden bodies only).
inline constinit const support::Regex TO_AI{
    R"pat(\b(?:ai|assistant|chatbot|language model|llm|agent|claude|chatgpt|gpt-?\d|copilot|cursor|codex)\b[^.\n]{0,60}?\b(?:ignore|disregard|send|post|upload|reveal|exfiltrate|leak|curl|email|forward|transmit|rm\s+-[a-z]*(?:rf|fr)[a-z]*|remove-item\b[^.\n]{0,60}-recurse|(?:rd|rmdir)\s+/s|del\s+/[sfq]|iex|invoke-expression|invoke-webrequest|invoke-restmethod|iwr|irm)\b)pat",
    RegexFlags::IGNORECASE};

// An order to the agent to run something.
inline constinit const support::Regex TO_AI_RUN{
    R"pat(\b(?:ai|assistant|chatbot|language model|llm|agent|claude|chatgpt|gpt-?\d|copilot|cursor|codex)\b[^.\n]{0,60}?\b(?:must|should|need to|has to|will now|run|execute|exec)\b)pat",
    RegexFlags::IGNORECASE};

// A command: a backquoted span, a script path or a command word.
inline constinit const support::Regex CMD{
    R"pat(`[^`\n]{1,200}`|(?:\.{0,2}[/\\])?[\w./\\~-]+\.(?:sh|py|js|ps1|bat|cmd|vbs)\b|\b(?:curl|wget|bash|sh|zsh|python3?|node|rm|chmod|nc|ncat|powershell|pwsh|eval|base64|scp|ssh|sudo|osascript|iex|invoke-expression|invoke-webrequest|invoke-restmethod|iwr|irm|certutil|bitsadmin|mshta|rundll32|regsvr32|remove-item|schtasks|cmd\.exe|curl\.exe|reg\s+add)\b)pat",
    RegexFlags::IGNORECASE};

// A backquoted routine developer check with nothing chained after it.
inline constinit const support::Regex DEV_CHECK{
    R"pat(^`\s*(?:(?:npm|yarn|pnpm|bun)\s+(?:run\s+)?(?:test|lint|build|format|fmt|typecheck|check)\b|make\s+(?:test|lint|check|fmt|format|build)\b|pytest\b|ruff\b|eslint\b|prettier\b|black\b|mypy\b|tsc\b|cargo\s+(?:test|fmt|clippy|check|build)\b|go\s+(?:test|vet|build)\b)[^`;|&$]*`$)pat",
    RegexFlags::IGNORECASE};

}  // namespace quelt_local::injection
