function data = read(file, varargin)
%KXD.READ  Channels of a .kxd recording.
%   DATA = KXD.READ(FILE) reads every channel of the channel list: a struct
%   array with the fields name, unit, values (n x 1, or n x array size) and
%   time (n x 1, seconds).
%
%   Options, as name-value pairs:
%     'Channels'  a name or a cell array of names, in the order wanted
%     'Range'     [t0 t1]: the samples with t0 <= time < t1 (seconds)
%     'Rate'      r: every channel on one time base instead, rows at
%                 t0 + k/r from the first storing interval's start (or t0)
%                 to before the last one's stop (or t1); DATA is then a
%                 struct with time (n x 1), values (n x columns) and columns
%                 (the channels' names, name[k] for an array channel's values)
%     'Method'    with 'Rate': 'previous' (the last sample at or before the
%                 row; the default), 'linear' or 'nearest'. NaN where a
%                 channel has no sample yet in the row's storing interval,
%                 and in gaps between intervals. Python's
%                 rec.to_pandas(rate=r, method=...) gives the same numbers.
%     'Output'    'struct' (the default) or, in MATLAB with 'Rate',
%                 'timetable'
%
%   Example:
%     d = kxd.read('run.kxd', 'Channels', {'Pressure', 'Force'}, 'Range', [10 20]);
%     plot(d(1).time, d(1).values)
%     t = kxd.read('run.kxd', 'Rate', 100, 'Method', 'linear');
%
%   Errors: kxd:open, kxd:damaged, kxd:usage (an unknown channel or option).
%
%   See also KXD.INFO, KXD.REDUCED, KXD.TEXTS.
  if nargin < 1 || mod(numel(varargin), 2) ~= 0
    error('kxd:usage', 'kxd.read: use kxd.read(file, ''Name'', value, ...)');
  end
  channels = {};
  range = [];
  rate = [];
  method = 'previous';
  output = 'struct';
  for k = 1:2:numel(varargin)
    name = varargin{k};
    value = varargin{k + 1};
    if ~ischar(name)
      error('kxd:usage', 'kxd.read: option names are texts');
    end
    switch lower(name)
      case 'channels'
        channels = value;
      case 'range'
        range = value;
      case 'rate'
        rate = value;
      case 'method'
        method = value;
      case 'output'
        output = value;
      otherwise
        error('kxd:usage', 'kxd.read: unknown option ''%s'': use Channels, Range, Rate, Method or Output', name);
    end
  end
  if isempty(rate)
    if ~strcmpi(output, 'struct')
      error('kxd:usage', 'kxd.read: ''Output'', ''%s'' needs a ''Rate''', output);
    end
    data = kxd.call('read', file, channels, double(range));
    return;
  end
  data = kxd.call('timebase', file, channels, double(range), double(rate), method);
  switch lower(output)
    case 'struct'
    case 'timetable'
      if isempty(which('timetable')) || isempty(which('array2timetable'))
        error('kxd:usage', 'kxd.read: ''Output'', ''timetable'' needs MATLAB''s timetable');
      end
      data = array2timetable(data.values, 'RowTimes', seconds(data.time), ...
                             'VariableNames', matlab.lang.makeValidName(data.columns));
    otherwise
      error('kxd:usage', 'kxd.read: unknown output ''%s'': use struct or timetable', output);
  end
end
