function test_kxd(recordings, references)
% What kxd.read, kxd.info and kxd.texts give in Octave, compared bit for bit
% with what the Python package gives for the same cases (cases.json,
% references written by make_reference.py); then the errors' identifiers.
  here = fileparts(mfilename('fullpath'));
  cases = jsondecode(fileread(fullfile(here, 'cases.json'))).cases;
  failures = {};
  for i = 1:numel(cases)
    c = cases(i);
    if iscell(cases), c = cases{i}; end
    args = {};
    if isfield(c, 'channels'), args = [args, {'Channels', cellstr(c.channels)}]; end
    if isfield(c, 'range'), args = [args, {'Range', c.range(:)'}]; end
    if isfield(c, 'rate'), args = [args, {'Rate', c.rate, 'Method', c.method}]; end
    got = kxd.read(fullfile(recordings, c.file), args{:});
    want = load(fullfile(references, [c.name '.mat']));
    if isfield(c, 'rate')
      failures = check(failures, c.name, 'time', got.time, want.time);
      failures = check(failures, c.name, 'values', got.values, want.values);
      if ~isequal(got.columns, cellfun(@strtrim, cellstr(want.columns), 'UniformOutput', false))
        failures{end + 1} = sprintf('%s: columns differ', c.name);
      end
    else
      if numel(got) ~= numel(want.data)
        failures{end + 1} = sprintf('%s: %d channels, Python %d', c.name, numel(got), numel(want.data));
        continue;
      end
      for k = 1:numel(got)
        w = want.data(k);
        where = sprintf('%s, %s', c.name, got(k).name);
        if ~strcmp(got(k).name, strtrim(w.name)) || ~strcmp(got(k).unit, strtrim(w.unit))
          failures{end + 1} = sprintf('%s: named %s [%s], Python %s [%s]', where, got(k).name, got(k).unit, w.name, w.unit);
        end
        failures = check(failures, where, 'values', got(k).values, w.values);
        failures = check(failures, where, 'time', got(k).time, w.time);
      end
    end
  end
  for file = {'kinds', 'extras'}
    info = kxd.info(fullfile(recordings, [file{1} '.kxd']));
    want = load(fullfile(references, ['info_' file{1} '.mat']));
    where = ['kxd.info ' file{1}];
    if ~isequal({info.channels.name}', strtrim(cellstr(want.names))) || ~isequal({info.channels.kind}', strtrim(cellstr(want.kinds)))
      failures{end + 1} = [where ': channel names or kinds differ'];
    end
    failures = check(failures, where, 'samples', [info.channels.samples]', want.samples);
    failures = check(failures, where, 'array sizes', [info.channels.array_size]', want.array_sizes);
    failures = check(failures, where, 'intervals', info.intervals, want.intervals);
    if ~isequal({info.text_channels.name}', strtrim(cellstr(want.text_names)))
      failures{end + 1} = [where ': text channels differ'];
    end
    log = kxd.texts(fullfile(recordings, [file{1} '.kxd']), 'Log');
    failures = check(failures, ['kxd.texts ' file{1}], 'time', log.time, want.log_time);
    if ~isequal(log.text, cellfun(@(b) char(b(:)'), want.log_text, 'UniformOutput', false))
      failures{end + 1} = ['kxd.texts ' file{1} ': texts differ'];
    end
  end
  % Errors: an identifier each, a message naming the file.
  missing = fullfile(tempdir, 'kxd-octave-no-such-file.kxd');
  damaged = [tempname() '.kxd'];
  f = fopen(damaged, 'w'); fwrite(f, 'MULTI_STREAM_FILE_VER0210 and then nothing'); fclose(f);
  cut = fullfile(recordings, 'kinds.kxd');
  errors = {{@() kxd.read(missing), 'kxd:open', missing}, ...
            {@() kxd.info(damaged), 'kxd:damaged', damaged}, ...
            {@() kxd.read(cut, 'Channels', {'No such channel'}), 'kxd:usage', 'No such channel'}, ...
            {@() kxd.read(cut, 'Rate', 10, 'Method', 'cubic'), 'kxd:usage', 'cubic'}, ...
            {@() kxd.read(cut, 'Rate', -1), 'kxd:usage', 'rate'}, ...
            {@() kxd.read(cut, 'Colour', 1), 'kxd:usage', 'Colour'}, ...
            {@() kxd.texts(cut, 'Int16'), 'kxd:usage', 'Int16'}};
  for k = 1:numel(errors)
    e = errors{k};
    try
      e{1}();
      failures{end + 1} = sprintf('no error, expected %s', e{2});
    catch err
      if ~strcmp(err.identifier, e{2}) || isempty(strfind(err.message, e{3}))
        failures{end + 1} = sprintf('expected %s naming %s, got %s: %s', e{2}, e{3}, err.identifier, err.message);
      end
    end
  end
  delete(damaged);
  if ~isempty(failures)
    error('test_kxd:failed', '%s\n', failures{:});
  end
  printf('%d cases read as Python reads them; errors carry their identifiers\n', numel(cases));
end

function failures = check(failures, where, what, got, want)
  if isempty(got) && isempty(want)
    return;
  end
  if ~isequal(size(got), size(want)) || ~isa(got, 'double') || ...
     ~isequal(typecast(got(:), 'uint64'), typecast(double(want(:)), 'uint64'))
    failures{end + 1} = sprintf('%s: %s differ (%s against Python''s %s)', where, what, mat2str(size(got)), mat2str(size(want)));
  end
end
